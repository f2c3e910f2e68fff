// SPDX-License-Identifier: Apache-2.0
// The built-in 8 x 14 font of the character cells.
#pragma once

#include <cstdint>

namespace kova {

// The 14 rows of a glyph, bit 7 the leftmost pixel. A character the font
// lacks gives the replacement mark's rows.
const std::uint8_t* cellGlyph(char32_t character);
bool cellFontHas(char32_t character);

// Code page 437 byte to Unicode, and back (0 when there is none).
char32_t cp437ToUnicode(std::uint8_t code);
int unicodeToCp437(char32_t character);

}  // namespace kova
