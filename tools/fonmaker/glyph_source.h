// SPDX-License-Identifier: Apache-2.0
// Renders the glyphs of an outline font into FNT raster fonts, in
// monochrome at a chosen resolution. The EGA screen's pixels are taller
// than wide (96 x 72 dpi), so rendering there keeps the letters' shapes
// once the screen is shown at 4:3.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fon_writer.h"

namespace fonmaker {

enum class Hinting {
    native,    // the font's own TrueType instructions
    autohint,  // FreeType's auto-hinter: firmer stems at small sizes
};

struct SizeRecipe {
    int points = 0;
    Hinting hinting = Hinting::native;
};

struct FaceRecipe {
    std::string faceName;
    std::string copyright;
    std::string moduleName;
    int horizontalDpi = 96;
    int verticalDpi = 72;
    int weight = 700;
    int charset = 0;
    // Characters firstChar..lastChar are the code page 437 characters of
    // those codes, from the outline font's Unicode map; defaultChar, drawn
    // for every character the font lacks, is the outline font's .notdef
    // glyph.
    int firstChar = 32;
    int lastChar = 255;
    int defaultChar = 127;
    // The characters up to this one size the cell; the ink of the others is
    // cut to it, so that the letters that were there never move.
    int cellSizedBy = 127;
    std::vector<SizeRecipe> sizes;  // smallest first
};

// The recipe of data/helvb.fon.
FaceRecipe helvbRecipe();

// Throws std::runtime_error when the source cannot be read or rendered, or
// lacks a character.
std::vector<FntFont> renderFace(const std::filesystem::path& source, const FaceRecipe& recipe);

// renderFace and writeFon together: the bytes of the .FON.
std::vector<std::uint8_t> makeFon(const std::filesystem::path& source, const FaceRecipe& recipe);

}  // namespace fonmaker
