// SPDX-License-Identifier: Apache-2.0
#include "text/cell_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

// Checks the font's shapes and coverage, the mark shown for characters it lacks, and the code page
// 437 conversions in both directions, through the functions of cell_font.h. Glyphs are treated as
// 14 raw row bytes, which the two helpers compare or search for set pixels. The last test instead
// runs the generator in a child process and compares its output with the committed data, so it
// skips where its tools are absent.
bool sameRows(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 14) == 0; }
bool hasInk(const std::uint8_t* rows) {
    return std::any_of(rows, rows + 14, [](std::uint8_t r) { return r; });
}

TEST(CellFontTest, FullBlockSetsEveryPixel) {
    // An assertion, because the pixel checks mean nothing if the code maps to another character.
    ASSERT_EQ(cp437ToUnicode(219), U'\u2588');
    const std::uint8_t* rows = cellGlyph(cp437ToUnicode(219));
    for (int r = 0; r < 14; ++r) EXPECT_EQ(rows[r], 0xFF) << "row " << r;
}

TEST(CellFontTest, HorizontalBoxLinesReachBothCellEdges) {
    for (const std::uint8_t code : {0xC4, 0xCD, 0xC5, 0xCE}) {  // ─ ═ ┼ ╬
        const std::uint8_t* rows = cellGlyph(cp437ToUnicode(code));
        // Bits 7 and 0 must be set in the same row, so that the lines of neighbouring cells meet
        // without a gap. One such row is enough.
        EXPECT_TRUE(std::any_of(rows, rows + 14, [](std::uint8_t r) { return (r & 0x80) && (r & 0x01); }))
            << int(code);
    }
    const std::uint8_t* vertical = cellGlyph(cp437ToUnicode(0xB3));  // │ spans all rows
    for (int r = 0; r < 14; ++r) EXPECT_NE(vertical[r], 0) << "row " << r;
}

TEST(CellFontTest, PrintableAsciiGlyphsAreDistinctAndInked) {
    std::set<std::string> seen;
    for (char32_t c = 0x21; c < 0x7F; ++c) {
        ASSERT_TRUE(cellFontHas(c)) << int(c);
        const std::uint8_t* rows = cellGlyph(c);
        EXPECT_TRUE(hasInk(rows)) << int(c);
        // The string is built from a pointer range, so zero rows are kept and all 14 bytes count.
        // A second glyph with the same rows makes insert report false.
        EXPECT_TRUE(seen.insert(std::string(rows, rows + 14)).second) << int(c);
    }
    EXPECT_FALSE(hasInk(cellGlyph(U' ')));
    EXPECT_FALSE(hasInk(cellGlyph(cp437ToUnicode(0))));
}

TEST(CellFontTest, CoversCodePage437AndTheEuropeanScripts) {
    for (int code = 0; code < 256; ++code) EXPECT_TRUE(cellFontHas(cp437ToUnicode(code))) << code;
    // The Greek capitals are split in two because U+03A2 is unassigned.
    const struct {
        char32_t first, last;
    } ranges[] = {{0xA0, 0xFF}, {0x100, 0x17F}, {0x391, 0x3A1}, {0x3A3, 0x3C9}, {0x400, 0x45F}};
    for (const auto& range : ranges) {
        for (char32_t c = range.first; c <= range.last; ++c)
            EXPECT_TRUE(cellFontHas(c)) << std::hex << int(c);
    }
}

TEST(CellFontTest, MissingCharacterShowsTheReplacementMark) {
    // A private use character, a Chinese ideograph, an emoji and the highest code point. For the
    // last one the search runs to the end of the table, where there is no entry to compare.
    for (const char32_t c : {char32_t{0xE000}, char32_t{0x4E00}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        EXPECT_FALSE(cellFontHas(c));
        EXPECT_TRUE(sameRows(cellGlyph(c), cellGlyph(0xFFFD)));
    }
    // Without this, a blank mark would satisfy the comparisons above.
    EXPECT_TRUE(hasInk(cellGlyph(0xFFFD)));
}

TEST(CellFontTest, Cp437TablesRoundTripEveryCode) {
    std::set<char32_t> seen;
    for (int code = 0; code < 256; ++code) {
        const char32_t c = cp437ToUnicode(static_cast<std::uint8_t>(code));
        // If two codes shared a character, only one of them could come back from the reverse
        // lookup.
        EXPECT_TRUE(seen.insert(c).second) << code;
        EXPECT_EQ(unicodeToCp437(c), code) << code;
    }
    const struct {
        int code;
        char32_t character;
    } known[] = {{0x01, 0x263A}, {0x7F, 0x2302}, {0x41, U'A'}, {0x80, 0xC7},   {0x9E, 0x20A7}, {0xB0, 0x2591},
                 {0xC9, 0x2554}, {0xE1, 0xDF},   {0xE6, 0xB5}, {0xF9, 0x2219}, {0xFA, 0xB7},   {0xFF, 0xA0}};
    for (const auto& k : known) EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(k.code)), k.character);
    // ASCII control codes are their own codes, too.
    EXPECT_EQ(unicodeToCp437(U'\x1b'), 0x1B);
    // The search stops at a larger character here, and the equality check must refuse it.
    EXPECT_EQ(unicodeToCp437(0x20AC), 0);  // the euro sign has none
    EXPECT_EQ(unicodeToCp437(0x0416), 0);
}

// The committed font data is what the generator makes from the source font.
TEST(CellFontTest, GeneratedDataIsUpToDate) {
    const std::filesystem::path python = findOnPath("python3");
    const std::filesystem::path font = "/usr/share/fonts/X11/misc/7x14.pcf.gz";
    if (python.empty() || !std::filesystem::exists(font)) GTEST_SKIP() << "needs python3 and xfonts-base";
    TempDir dir;
    // The generator writes into the temporary directory, so the committed file stays untouched. A
    // run killed after the default ten seconds has status -1 and fails the next check.
    const RunResult run = runProgram(python, {KOVA_SOURCE_DIR "/tools/cellfont/make_cell_font.py", "--font",
                                              font.string(), "--out", (dir / "data.cpp").string()});
    ASSERT_EQ(run.status, 0) << run.error;
    // Comparing inside EXPECT_TRUE makes a mismatch print the hint and not both files.
    EXPECT_TRUE(dir.read("data.cpp") == readWholeFile(KOVA_SOURCE_DIR "/src/text/cell_font_data.cpp"))
        << "run python3 tools/cellfont/make_cell_font.py";
}

}  // namespace
}  // namespace kova
