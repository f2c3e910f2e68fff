// Placeholder glyphs until the cell font is generated.
#include "platform/cell_font.h"

namespace kova {

namespace {
// Draws U+2588 as a solid block and every other character as blank, and maps between code page 437
// bytes and Unicode.
const std::uint8_t blank[14] = {};
const std::uint8_t fullBlock[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}

const std::uint8_t* cellGlyph(char32_t character) { return character == 0x2588 ? fullBlock : blank; }
bool cellFontHas(char32_t) { return false; }
char32_t cp437ToUnicode(std::uint8_t code) { return code == 219 ? 0x2588 : code; }
// Characters from 128 up give 0, just as character 0 does.
int unicodeToCp437(char32_t character) { return character < 128 ? static_cast<int>(character) : 0; }

}  // namespace kova
