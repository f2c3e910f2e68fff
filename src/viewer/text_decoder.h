// SPDX-License-Identifier: Apache-2.0
// Turns a file's bytes into the characters the viewer shows. A file is read
// as UTF-8 when a sample from its start is valid UTF-8, else as code page
// 437 (old DOS files). The choice is made once per file, so every line of a
// file looks the same; invalid UTF-8 later in a UTF-8 file shows one
// replacement mark per bad byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "text/utf8.h"

namespace kova {

enum class Encoding { utf8, cp437 };

constexpr std::size_t encodingSampleSize = 64 * 1024;

// wholeFile: the sample is all of the file, so a sequence cut off at its end
// is an error rather than the sample's edge.
Encoding detectEncoding(std::span<const std::uint8_t> sample, bool wholeFile);

// The character at the start of bytes in the file's encoding, as the screen
// shows it: control characters as their code page 437 pictures, the C1
// controls and bad bytes as the replacement mark.
DecodedChar decodeChar(Encoding encoding, std::span<const std::uint8_t> bytes);

// What to search for when the user typed text (code page 437 bytes, as keys
// arrive) in a file of this encoding.
std::string searchBytes(Encoding encoding, std::string_view typed);

}  // namespace kova
