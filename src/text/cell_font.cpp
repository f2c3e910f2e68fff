// SPDX-License-Identifier: Apache-2.0
#include "text/cell_font.h"

#include <algorithm>
#include <array>

#include "text/cell_font_data.h"

namespace kova {

namespace {

// Looks up glyph rows and converts between code page 437 and Unicode, on top of the generated
// tables. Both glyph queries use this binary search, which relies on the glyph table being sorted
// by code and returns null when the nearest entry is a different character. The way back from
// Unicode has a sorted table of its own, built from the cp437 table on first use.
const cellfont::GlyphEntry* findGlyph(char32_t character) {
    const cellfont::GlyphEntry* end = cellfont::glyphs + cellfont::glyphCount;
    const cellfont::GlyphEntry* at =
        std::lower_bound(cellfont::glyphs, end, character,
                         [](const cellfont::GlyphEntry& e, char32_t c) { return e.code < c; });
    return at != end && at->code == character ? at : nullptr;
}

struct ReverseEntry {
    char32_t character;
    std::uint8_t code;
};

// Unicode to code page 437, sorted for lookup: ASCII maps to itself, and
// the graphic characters shown for 0x01-0x1F and 0x7F map to those codes.
const std::array<ReverseEntry, 288>& reverseTable() {
    // The size is exact: 128 codes below 0x80 as themselves, 32 graphic characters for 0x01-0x1F
    // and 0x7F, and 128 codes from 0x80 up. More entries would run past the end.
    static const std::array<ReverseEntry, 288> table = [] {
        std::array<ReverseEntry, 288> t{};
        std::size_t n = 0;
        for (int code = 0; code < 256; ++code) {
            const auto byte = static_cast<std::uint8_t>(code);
            if (code < 0x80) t[n++] = {static_cast<char32_t>(code), byte};
            if (cellfont::cp437[code] != static_cast<char32_t>(code)) t[n++] = {cellfont::cp437[code], byte};
        }
        std::sort(t.begin(), t.end(),
                  [](const ReverseEntry& a, const ReverseEntry& b) { return a.character < b.character; });
        return t;
    }();
    return table;
}

}  // namespace

const std::uint8_t* cellGlyph(char32_t character) {
    // Used below without a null check, so the glyph table must hold U+FFFD.
    static const cellfont::GlyphEntry* const replacement = findGlyph(0xFFFD);
    const cellfont::GlyphEntry* entry = findGlyph(character);
    return (entry ? entry : replacement)->rows;
}

bool cellFontHas(char32_t character) { return findGlyph(character) != nullptr; }

char32_t cp437ToUnicode(std::uint8_t code) { return cellfont::cp437[code]; }

int unicodeToCp437(char32_t character) {
    const auto& table = reverseTable();
    const auto at = std::lower_bound(table.begin(), table.end(), character,
                                     [](const ReverseEntry& e, char32_t c) { return e.character < c; });
    if (at != table.end() && at->character == character) return at->code;
    // U+0000 gives 0 as well, so only the character itself tells a caller which case it has.
    return 0;
}

}  // namespace kova
