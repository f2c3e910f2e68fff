// SPDX-License-Identifier: Apache-2.0
// Writes Windows raster fonts: FNT 2.0 or 3.0 font resources, and the NE
// executable (.FON) that carries them as RT_FONT resources with the
// RT_FONTDIR directory that font loaders expect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fonmaker {

struct FntGlyph {
    int width = 0;                     // advance and cell width, at least 1
    std::vector<std::uint8_t> pixels;  // height x width, row-major, 0 or 1
};

struct FntFont {
    std::string faceName;
    std::string copyright;  // at most 60 bytes are kept
    int points = 0;
    int verticalRes = 72;
    int horizontalRes = 96;
    int height = 0;  // cell height in pixels
    int ascent = 0;  // cell top to baseline
    int internalLeading = 0;
    int externalLeading = 0;
    int weight = 400;
    bool italic = false;
    int charset = 0;     // 0: ANSI
    int family = 0x20;   // FF_SWISS
    int firstChar = 32;  // glyphs[0] is this character
    int defaultChar = 32;
    int breakChar = 32;
    std::vector<FntGlyph> glyphs;

    int lastChar() const { return firstChar + static_cast<int>(glyphs.size()) - 1; }
};

// version 0x200 or 0x300. Throws std::invalid_argument for a font that the
// format cannot hold (no glyphs, a glyph of width 0, offsets past 64 KiB in
// version 2.0, ...).
std::vector<std::uint8_t> writeFnt(const FntFont& font, int version = 0x200);

struct FonModule {
    std::string moduleName;   // resident name, e.g. "HELVB"
    std::string description;  // e.g. "FONTRES 133,96,72 : Kova Sans"
    std::vector<FntFont> fonts;
    int version = 0x200;
};

// The fonts become RT_FONT resources 1, 2, ... in the given order.
std::vector<std::uint8_t> writeFon(const FonModule& module);

}  // namespace fonmaker
