// SPDX-License-Identifier: Apache-2.0
#include "fon_writer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_WINFONTS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "files/files.h"
#include "fonts/raster_font_kit.h"
#include "glyph_source.h"
#include "screen/screen.h"
#include "testing/temp_dir.h"

namespace fonmaker {
namespace {

namespace fs = std::filesystem;

// Builds fonts of random pixels, writes them and reads them back three ways: by drawing through
// the raster font kit, by asking FreeType for the header, and by walking the NE resource table by
// hand. The refusal test instead breaks one property of a good font at a time and expects the
// writer to throw. The last test renders the real face from its recipe and compares the bytes with
// the committed file, which makes sense only with the same FreeType and source font, so it skips
// otherwise.
FntFont randomFont(std::mt19937& random, const std::string& face, int height, int first, int last,
                   int defaultChar, int minWidth, int maxWidth) {
    FntFont font;
    font.faceName = face;
    font.copyright = "test";
    font.points = height * 3 / 4;
    font.height = height;
    font.ascent = height * 4 / 5;
    font.weight = 700;
    font.firstChar = first;
    font.defaultChar = defaultChar;
    // The writer refuses a break character outside the font, so a range without a space, such as A
    // to Z, uses its first character.
    font.breakChar = first <= ' ' && ' ' <= last ? ' ' : first;
    for (int c = first; c <= last; ++c) {
        FntGlyph glyph;
        // Both bounds are included: for 1 to 12 the remainder is 0 to 11, plus 1.
        glyph.width = minWidth + static_cast<int>(random() % static_cast<unsigned>(maxWidth - minWidth + 1));
        for (int i = 0; i < glyph.width * height; ++i) glyph.pixels.push_back(random() % 3 == 0);
        font.glyphs.push_back(std::move(glyph));
    }
    return font;
}

// Three fonts that exercise one-, two- and five-byte columns, a full and a
// partial character range; version 3.0 adds one past the 64 KiB of 2.0.
FonModule testModule(int version) {
    // A fixed seed gives the same fonts on every run. The fonts share one generator, so a change
    // to one alters those after it.
    std::mt19937 random(static_cast<unsigned>(version));
    FonModule module;
    module.moduleName = "TEST";
    module.description = "FONTRES 133,96,72 : Test Face";
    module.version = version;
    module.fonts.push_back(randomFont(random, "Test Face", 9, 32, 126, '?', 1, 12));
    module.fonts.push_back(randomFont(random, "Test Face", 23, 0, 255, 0, 1, 40));
    module.fonts.push_back(randomFont(random, "Test Face", 5, 'A', 'Z', 'X', 3, 8));
    // 95 glyphs at least 60 pixels wide take 8 or more byte columns of 100 rows each, so the
    // bitmaps need at least 95 x 8 x 100 = 76000 bytes.
    if (version == 0x300)
        module.fonts.push_back(randomFont(random, "Test Face", 100, 32, 126, 127 - 1, 60, 70));
    return module;
}

std::string asString(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class RoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(RoundTripTest, KitDrawsEveryGlyphAsWritten) {
    const FonModule module = testModule(GetParam());
    const kova::TempDir dir;
    kova::writeWholeFile(dir / "test.fon", asString(writeFon(module)));

    kova::Screen screen;
    screen.setScreenMode(kova::ScreenMode::graphics);
    const kova::Files files(dir.path());
    auto kit = kova::makeRasterFontKit(screen, files, dir / "test.fon");
    // This path is not where the file lies; the kit was given the real one above. The count must
    // be 3 for version 2.0 and 4 for 3.0.
    ASSERT_EQ(kit->registerFonts("c:\\bc7\\src\\helvb.fon"), static_cast<int>(module.fonts.size()));
    for (std::size_t k = 0; k < module.fonts.size(); ++k) {
        const FntFont& font = module.fonts[k];
        // Names count from 1, so "n1" selects fonts[0].
        ASSERT_EQ(kit->loadFonts("n" + std::to_string(k + 1)), 1);
        kit->setTextColour(12);
        for (int byte = 0; byte < 256; ++byte) {
            // A byte outside the font must draw as the default character: in the A to Z font, byte
            // 'a' shows the X, glyph 23.
            const int c = byte < font.firstChar || byte > font.lastChar() ? font.defaultChar : byte;
            const FntGlyph& glyph = font.glyphs[static_cast<std::size_t>(c - font.firstChar)];
            const std::string text(1, static_cast<char>(byte));
            ASSERT_EQ(kit->textWidth(text), glyph.width) << "font " << k + 1 << " byte " << byte;
            kit->drawText(0, 0, text);
            // Both loops run one pixel past the cell, where nothing may be set, so a glyph that
            // spills to the right or below fails.
            for (int y = 0; y <= font.height; ++y)
                for (int x = 0; x <= glyph.width; ++x) {
                    const bool set = x < glyph.width && y < font.height &&
                                     glyph.pixels[static_cast<std::size_t>(y * glyph.width + x)];
                    ASSERT_EQ(screen.pixel(x, y), set ? 12 : 0) << "font " << k + 1 << " byte " << byte;
                }
            // Clears the cell, because the next glyph's unset pixels are expected to be 0.
            screen.fillBox(0, 0, glyph.width, font.height, 0);
        }
    }

    // FreeType reports the header as written.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (std::size_t k = 0; k < module.fonts.size(); ++k) {
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(library, (dir / "test.fon").c_str(), static_cast<FT_Long>(k), &face), 0);
        FT_WinFNT_HeaderRec header{};
        ASSERT_EQ(FT_Get_WinFNT_Header(face, &header), 0);
        const FntFont& font = module.fonts[k];
        EXPECT_EQ(header.version, GetParam());
        EXPECT_EQ(header.pixel_height, font.height);
        EXPECT_EQ(header.ascent, font.ascent);
        EXPECT_EQ(header.first_char, font.firstChar);
        EXPECT_EQ(header.last_char, font.lastChar());
        // The header holds this relative to the first character: '?' in a font from 32 is stored
        // as 63 - 32 = 31.
        EXPECT_EQ(header.default_char, font.defaultChar - font.firstChar);
        EXPECT_EQ(header.weight, 700);
        EXPECT_EQ(header.pitch_and_family & 1, 1) << "variable pitch";
        EXPECT_STREQ(face->family_name, "Test Face");
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

INSTANTIATE_TEST_SUITE_P(FntVersions, RoundTripTest, ::testing::Values(0x200, 0x300));

// Reads a little-endian word. The casts keep bytes from 0x80 up from being sign-extended, so 07 80
// gives 0x8007.
unsigned u16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

TEST(FonWriterTest, WritesTheFontDirectoryOtherLoadersNeed) {
    const FonModule module = testModule(0x200);
    const std::string fon = asString(writeFon(module));
    ASSERT_EQ(fon.substr(0, 2), "MZ");
    EXPECT_NE(fon.find("This is not a program, it is a font."), std::string::npos);
    const std::size_t ne = u16(fon, 0x3C);
    ASSERT_EQ(fon.substr(ne, 2), "NE");
    EXPECT_EQ(static_cast<unsigned char>(fon[ne + 0x36]), 2) << "for Windows";
    // The offset at 0x2C counts from the start of the file, unlike the one at 0x24, which counts
    // from the NE header. The 1 skips the string's length byte.
    EXPECT_EQ(fon.substr(u16(fon, ne + 0x2C) + 1, 8), "FONTRES ");

    const std::size_t table = ne + u16(fon, ne + 0x24);
    const unsigned shift = u16(fon, table);
    std::size_t p = table + 2;
    std::string dir;
    std::vector<std::string> fnts;
    // A type of 0 ends the table.
    while (unsigned type = u16(fon, p)) {
        const unsigned count = u16(fon, p + 2);
        // Steps over the type, the count and four reserved bytes to the first 12-byte entry.
        p += 8;
        for (unsigned i = 0; i < count; ++i, p += 12) {
            const std::size_t at = std::size_t{u16(fon, p)} << shift;
            // Lengths are in units of 16 bytes, rounded up, so a font cut out here may end in
            // padding. That is why dfSize is later checked only as an upper bound.
            const std::size_t length = std::size_t{u16(fon, p + 2)} << shift;
            ASSERT_LE(at + length, fon.size());
            if (type == 0x8007) {
                // Named by a string in the table, as font loaders look it up.
                const std::size_t name = table + u16(fon, p + 6);
                // The name starts with its length, 7. The literal is split because F is a hex
                // digit and would join the escape.
                EXPECT_EQ(fon.substr(name, 8),
                          "\x07"
                          "FONTDIR");
                dir = fon.substr(at, length);
            } else {
                ASSERT_EQ(type, 0x8008u);
                // The high bit marks a number rather than the offset of a name.
                EXPECT_EQ(u16(fon, p + 6), 0x8001u + i) << "ordinals 1..n in order";
                fnts.push_back(fon.substr(at, length));
            }
        }
    }
    ASSERT_EQ(fnts.size(), module.fonts.size());
    ASSERT_EQ(u16(dir, 0), fnts.size());
    std::size_t q = 2;
    for (std::size_t i = 0; i < fnts.size(); ++i) {
        EXPECT_EQ(u16(dir, q), i + 1);
        // The directory copies 113 header bytes but zeroes the last four, so only 109 can be
        // compared.
        EXPECT_EQ(dir.substr(q + 2, 109), fnts[i].substr(0, 109)) << "header of font " << i + 1;
        EXPECT_LE(u16(fnts[i], 2), fnts[i].size()) << "dfSize within the resource";
        q += 2 + 113;
        EXPECT_EQ(dir[q], '\0') << "no device name";
        EXPECT_EQ(dir.substr(q + 1, 10), std::string("Test Face") + '\0');
        q += 1 + 10;
    }
}

TEST(FonWriterTest, RefusesFontsTheFormatCannotHold) {
    std::mt19937 random(7);
    const FntFont good = randomFont(random, "F", 10, 32, 126, '?', 1, 10);
    struct Case {
        const char* what;
        void (*damage)(FntFont&);
    };
    // The good font has 95 glyphs from 32 to 126 and a height of 10. Starting it at 200 would end
    // it at 294, and an ascent of 11 is one more than the cell.
    const Case cases[] = {
        {"no glyphs", [](FntFont& f) { f.glyphs.clear(); }},
        {"glyph of width 0", [](FntFont& f) { f.glyphs[5] = FntGlyph{}; }},
        {"bitmap not matching its cell", [](FntFont& f) { f.glyphs[5].pixels.pop_back(); }},
        {"default outside the font", [](FntFont& f) { f.defaultChar = 200; }},
        {"break outside the font", [](FntFont& f) { f.breakChar = 10; }},
        {"characters past 255", [](FntFont& f) { f.firstChar = 200; }},
        {"cell height 0", [](FntFont& f) { f.height = 0; }},
        {"ascent below the cell", [](FntFont& f) { f.ascent = 11; }},
    };
    // The undamaged font must pass, or the throws below would prove nothing about the damage.
    EXPECT_NO_THROW(writeFnt(good));
    for (const Case& c : cases) {
        FntFont bad = good;
        c.damage(bad);
        EXPECT_THROW(writeFnt(bad), std::invalid_argument) << c.what;
    }
    EXPECT_THROW(writeFnt(good, 0x100), std::invalid_argument);
    FonModule big = testModule(0x300);
    big.version = 0x200;
    EXPECT_THROW(writeFon(big), std::invalid_argument) << "past 64 KiB in FNT 2.0";
    EXPECT_THROW(writeFon(FonModule{}), std::invalid_argument);
}

// The FreeType version and the source font's version string, which the
// rendered bitmaps depend on.
std::pair<std::string, std::string> renderingInputs(const fs::path& glyphs) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) return {};
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    // Stays empty if the face cannot be opened or has no such record, and the caller then skips
    // its test.
    std::string version;
    FT_Face face = nullptr;
    if (FT_New_Face(library, glyphs.c_str(), 0, &face) == 0) {
        for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
            FT_SfntName name{};
            // Macintosh records such as this one hold single-byte text, while Windows ones are
            // UTF-16 and could not be copied as plain characters.
            if (FT_Get_Sfnt_Name(face, i, &name) == 0 && name.name_id == TT_NAME_ID_VERSION_STRING &&
                name.platform_id == TT_PLATFORM_MACINTOSH) {
                // The name is not null-terminated and belongs to the face, so it is copied by
                // length before the face is closed.
                version.assign(reinterpret_cast<const char*>(name.string), name.string_len);
                break;
            }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return {std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), version};
}

TEST(HelvbFontTest, RegeneratesTheCommittedFileByteForByte) {
    const fs::path glyphs = KOVA_FONT_GLYPHS;
    if (!fs::exists(glyphs)) GTEST_SKIP() << glyphs << " is not installed (fonts-liberation2)";
    // Other versions may hint differently; the file was made with these.
    const auto [freetype, source] = renderingInputs(glyphs);
    // FreeType must match exactly, the font only by prefix, as its version string may go on after
    // the number.
    if (freetype != "2.12.1" || source.rfind("Version 2.1.5", 0) != 0)
        GTEST_SKIP() << "data/helvb.fon was made with FreeType 2.12.1 and Liberation Sans Bold 2.1.5; here "
                     << freetype << " and \"" << source << "\"";
    const FaceRecipe recipe = helvbRecipe();
    const std::vector<FntFont> fonts = renderFace(glyphs, recipe);
    ASSERT_EQ(fonts.size(), 6u);
    for (std::size_t k = 1; k < fonts.size(); ++k) EXPECT_GT(fonts[k].height, fonts[k - 1].height);
    // "n6/n4/n2" must fit the program's spacing.
    EXPECT_GE(fonts[5].height, 24);
    EXPECT_LE(fonts[5].height, 28);
    EXPECT_GE(fonts[3].height, 13);
    EXPECT_LE(fonts[3].height, 14);
    EXPECT_GE(fonts[1].height, 10);
    EXPECT_LE(fonts[1].height, 11);
    // Adds up the glyph widths of a sample menu line in "n4", which is fonts[3].
    int menu = 0;
    for (char c : std::string("1) Create Translation Table"))
        menu += fonts[3].glyphs[static_cast<std::size_t>(c - fonts[3].firstChar)].width;
    EXPECT_GE(menu, 190);
    EXPECT_LE(menu, 220);
    // Every code page 437 character from 128 on has a glyph of its own, with
    // ink, but the no-break space at 255.
    for (const FntFont& font : fonts) {
        ASSERT_EQ(font.lastChar(), 255);
        // The default glyph stands for missing characters, so a bitmap equal to it would mean the
        // character was not really rendered.
        const auto& notdef = font.glyphs[static_cast<std::size_t>(font.defaultChar - font.firstChar)];
        for (int c = 128; c <= 255; ++c) {
            const auto& glyph = font.glyphs[static_cast<std::size_t>(c - font.firstChar)];
            const bool inked = std::find(glyph.pixels.begin(), glyph.pixels.end(), 1) != glyph.pixels.end();
            EXPECT_EQ(inked, c != 255) << font.points << " pt, character " << c;
            EXPECT_NE(glyph.pixels, notdef.pixels) << font.points << " pt, character " << c;
        }
    }

    const std::string committed = kova::readWholeFile(fs::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files.
    EXPECT_TRUE(asString(makeFon(glyphs, recipe)) == committed)
        << "data/helvb.fon differs from what the recipe makes; cmake --build build --target helvb_fon makes "
           "build/helvb.fon";
}

}  // namespace
}  // namespace fonmaker
