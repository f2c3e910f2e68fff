// SPDX-License-Identifier: Apache-2.0
// Asking for a file name: the prompt and its one-line editor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/dialog_box.h"

namespace kova {

// What editLine returns when the user pressed Escape. No typed text can
// equal it.
inline constexpr std::string_view escapeResult = "\x1b";

// What a file name is asked for; the prompt's third line says it.
enum class FileNamePurpose : std::int16_t {
    saveTable = 0,
    loadTable = 1,
    encryptSource = 2,
    encryptTarget = 3,
    decryptSource = 4,
    decryptTarget = 5,
};

// Three centred lines and an empty black input box, with the character
// cursor left at the start of the box. The caller erases both afterwards:
// eraseDialogBox, then a box from (10, 119) to (629, 180) in colour 9.
void showFileNamePrompt(UiContext ui, FileNamePurpose purpose);

// Lets the user type up to maxLength printable characters from the cursor
// on. Returns the text as typed on Enter, or escapeResult on Escape.
std::string editLine(UiContext ui, std::int16_t maxLength);

// The way every command asks for a file name: the prompt, a line of up to
// 54 characters, and the prompt cleared again whatever was typed.
std::string askFileName(UiContext ui, FileNamePurpose purpose);

}  // namespace kova
