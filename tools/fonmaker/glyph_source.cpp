// SPDX-License-Identifier: Apache-2.0
#include "glyph_source.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "text/cell_font.h"

namespace fonmaker {

// Turns an outline font into the bytes of a .FON by way of FreeType. makeFon names and describes
// the module from a FaceRecipe, takes its fonts from renderFace and hands the whole to writeFon.
// renderFace opens the library and face once and calls renderSize for each size; that renders
// every character to an Ink, settles one cell height for them all and copies each Ink into its
// cell. The sizes share one FT_Face, so each must be set on it before its glyphs are loaded.
FaceRecipe helvbRecipe() {
    FaceRecipe recipe;
    // The outline font's licence reserves its name, so the bitmaps carry
    // their own.
    recipe.faceName = "Kova Sans";
    recipe.copyright = "Glyphs (c) 2010 Google Corp., (c) 2012 Red Hat. SIL OFL 1.1";
    // The glyphs are code page 437's, as the program's text is.
    recipe.charset = 255;
    recipe.moduleName = "HELVB";
    // At these sizes the font's own hinting collapses bold stems to one
    // pixel; the auto-hinter keeps them two wide.
    recipe.sizes = {{8, Hinting::autohint}, {9, Hinting::autohint}, {10, Hinting::autohint},
                    {12, Hinting::native},  {18, Hinting::native},  {22, Hinting::native}};
    return recipe;
}

namespace {

struct LibraryCloser {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
// FreeType objects must be released by its own functions, not by delete.
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<FT_LibraryRec_, LibraryCloser>;
using Face = std::unique_ptr<FT_FaceRec_, FaceCloser>;

// FreeType returns 0 for success, so any other value becomes an exception.
void ok(FT_Error error, const std::string& what) {
    if (error) throw std::runtime_error(what + " (FreeType error " + std::to_string(error) + ")");
}

// A rendered glyph before it is placed in its cell.
struct Ink {
    int advance = 0;
    int left = 0;  // bitmap_left
    int top = 0;   // bitmap_top: baseline to the bitmap's first row
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> pixels;  // rows x width
};

// The pixels are copied out because the face has a single glyph slot, which the next FT_Load_Glyph
// overwrites.
Ink renderGlyph(FT_Face face, FT_UInt index, Hinting hinting) {
    FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;
    if (hinting == Hinting::autohint) flags |= FT_LOAD_FORCE_AUTOHINT;
    ok(FT_Load_Glyph(face, index, flags), "loading glyph " + std::to_string(index));
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // A blank glyph such as the space has no rows, so its pixel mode does not matter.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.rows > 0)
        throw std::runtime_error("glyph did not render in monochrome");
    Ink ink;
    // Advances are in 64ths of a pixel; adding 32 rounds to the nearest whole one: 465 gives 7 and
    // 480 gives 8.
    ink.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    ink.left = slot->bitmap_left;
    ink.top = slot->bitmap_top;
    ink.width = static_cast<int>(bitmap.width);
    ink.rows = static_cast<int>(bitmap.rows);
    ink.pixels.assign(static_cast<std::size_t>(ink.width) * static_cast<std::size_t>(ink.rows), 0);
    // Rows may be padded, so they are stepped by pitch, not by the width in bytes.
    const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    // Eight pixels share a byte, the leftmost in the highest bit: column 10 is byte 1, shifted
    // right by 5.
    for (int r = 0; r < ink.rows; ++r)
        for (int c = 0; c < ink.width; ++c)
            ink.pixels[static_cast<std::size_t>(r * ink.width + c)] =
                (bitmap.buffer[r * pitch + c / 8] >> (7 - c % 8)) & 1;
    return ink;
}

FntFont renderSize(FT_Face face, const FaceRecipe& recipe, const SizeRecipe& size) {
    // Sizes are passed in 64ths of a point, and a width of 0 means the same as the height. At 96 x
    // 72 dpi, 12 points make an em 16 pixels wide but 12 high.
    ok(FT_Set_Char_Size(face, 0, size.points * 64, static_cast<FT_UInt>(recipe.horizontalDpi),
                        static_cast<FT_UInt>(recipe.verticalDpi)),
       "setting size " + std::to_string(size.points));
    std::vector<Ink> inks;
    for (int c = recipe.firstChar; c <= recipe.lastChar; ++c) {
        // Glyph 0 is .notdef. Pushing it here keeps one Ink per code, so that inks[c - firstChar]
        // stays right.
        if (c == recipe.defaultChar) {
            inks.push_back(renderGlyph(face, 0, size.hinting));
            continue;
        }
        const auto character = static_cast<FT_ULong>(kova::cp437ToUnicode(static_cast<std::uint8_t>(c)));
        const FT_UInt index = FT_Get_Char_Index(face, character);
        // FreeType answers 0 for an unmapped character; stopping here keeps a missing glyph from
        // passing as .notdef.
        if (index == 0) throw std::runtime_error("source font lacks character " + std::to_string(c));
        inks.push_back(renderGlyph(face, index, size.hinting));
    }

    // The cell holds the font's ascender and descender and the ink of every
    // glyph that sizes it, so that none of their pixels is cut off.
    int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    // The descender is negative below the baseline, so it is negated before rounding up: -150
    // gives 3 pixels.
    int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    for (int c = recipe.firstChar; c <= recipe.cellSizedBy; ++c) {
        const Ink& ink = inks[static_cast<std::size_t>(c - recipe.firstChar)];
        if (ink.rows == 0) continue;
        ascent = std::max(ascent, ink.top);
        // Rows below the baseline: 9 rows with a top of 7 leave 2.
        descent = std::max(descent, ink.rows - ink.top);
    }

    FntFont font;
    font.faceName = recipe.faceName;
    font.copyright = recipe.copyright;
    font.points = size.points;
    font.verticalRes = recipe.verticalDpi;
    font.horizontalRes = recipe.horizontalDpi;
    font.height = ascent + descent;
    font.ascent = ascent;
    const int em = size.points * recipe.verticalDpi / 72;
    // Leading is what the cell has beyond the em: a height of 22 at 18 points and 72 dpi gives 4.
    font.internalLeading = std::max(0, font.height - em);
    font.weight = recipe.weight;
    font.firstChar = recipe.firstChar;
    font.charset = recipe.charset;
    font.defaultChar = recipe.defaultChar;
    font.breakChar = ' ' >= recipe.firstChar ? ' ' : recipe.firstChar;
    for (const Ink& ink : inks) {
        // FNT cells have no side bearings: ink left of the origin or past
        // the advance widens the cell rather than being cut off.
        const int from = std::min(0, ink.left);
        // With left -1, width 6 and advance 5, from is -1 and to is 5, so the cell is 6 wide. The
        // 1 keeps a blank glyph without advance from getting an empty cell.
        const int to = std::max({ink.advance, ink.left + ink.width, 1});
        FntGlyph glyph;
        glyph.width = to - from;
        glyph.pixels.assign(static_cast<std::size_t>(glyph.width) * static_cast<std::size_t>(font.height), 0);
        for (int r = 0; r < ink.rows; ++r)
            for (int c = 0; c < ink.width; ++c) {
                if (!ink.pixels[static_cast<std::size_t>(r * ink.width + c)]) continue;
                const int row = ascent - ink.top + r;
                // Characters above cellSizedBy did not shape the cell, so their ink may reach
                // outside it and is dropped.
                if (row < 0 || row >= font.height) continue;
                // Subtracting from shifts ink that starts left of the origin to column 0; the
                // width chosen above keeps every column in range.
                const int column = ink.left - from + c;
                glyph.pixels[static_cast<std::size_t>(row * glyph.width + column)] = 1;
            }
        font.glyphs.push_back(std::move(glyph));
    }
    return font;
}

}  // namespace

std::vector<FntFont> renderFace(const std::filesystem::path& source, const FaceRecipe& recipe) {
    FT_Library raw = nullptr;
    ok(FT_Init_FreeType(&raw), "starting FreeType");
    Library library(raw);
    // Pin the TrueType interpreter so the output does not follow a
    // distribution's default.
    FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
    ok(FT_Property_Set(library.get(), "truetype", "interpreter-version", &interpreter),
       "choosing the TrueType interpreter");
    FT_Face rawFace = nullptr;
    ok(FT_New_Face(library.get(), source.c_str(), 0, &rawFace), "opening " + source.string());
    // Declared after library so that it is destroyed first: FT_Done_FreeType also frees the faces
    // still open, which would leave this pointer dangling.
    Face face(rawFace);
    if (!FT_IS_SCALABLE(face.get())) throw std::runtime_error(source.string() + " is not an outline font");
    std::vector<FntFont> fonts;
    for (const SizeRecipe& size : recipe.sizes) fonts.push_back(renderSize(face.get(), recipe, size));
    return fonts;
}

std::vector<std::uint8_t> makeFon(const std::filesystem::path& source, const FaceRecipe& recipe) {
    FonModule module;
    module.moduleName = recipe.moduleName;
    // Integer division: 100 * 96 / 72 gives 133, so helvbRecipe's description begins "FONTRES
    // 133,96,72 : Kova Sans 8, 9".
    const int aspect = 100 * recipe.horizontalDpi / recipe.verticalDpi;
    module.description = "FONTRES " + std::to_string(aspect) + "," + std::to_string(recipe.horizontalDpi) +
                         "," + std::to_string(recipe.verticalDpi) + " : " + recipe.faceName;
    for (std::size_t i = 0; i < recipe.sizes.size(); ++i)
        module.description += (i ? ", " : " ") + std::to_string(recipe.sizes[i].points);
    module.fonts = renderFace(source, recipe);
    return writeFon(module);
}

}  // namespace fonmaker
