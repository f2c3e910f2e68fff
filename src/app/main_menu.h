// SPDX-License-Identifier: Apache-2.0
// The main menu: five options below the banner.
#pragma once

#include <array>
#include <string_view>

namespace kova {

struct Program;

// Each exactly 27 characters, so that recolouring and erasing cover the
// same cells whichever option is drawn.
constexpr std::array<std::string_view, 5> menuOptionTexts = {
    "1) Create Translation Table", "2) Load Translation Table  ", "3) Encrypt a file          ",
    "4) Decrypt a file          ", "5) Terminate program       ",
};
constexpr std::string_view menuHelpLine1 = "Use the arrow or number keys to highlight option";
constexpr std::string_view menuHelpLine2 = "and then press the <Enter> key to activate.";

// Opens on the option in highlight and moves it with the keys. Returns the
// highlighted option on Enter, 5 on Escape. Unless option 5 is highlighted
// at the end, the option lines are erased before the return; the help lines
// stay. Draws in the current font.
int mainMenu(Program& program, int& highlight);

}  // namespace kova
