// SPDX-License-Identifier: Apache-2.0
#include "fonts/raster_font_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/files.h"
#include "screen/screen.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// KOVA_SOURCE_DIR is a macro from the build, so the font is found whatever directory the tests run
// in.
const fs::path ourFont = fs::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon";
const fs::path wineFonts = "/usr/share/wine/fonts";
// A DOS path that the temporary drive C lacks unless a test writes it, so registerFonts normally
// falls through to the fallback file handed to kitReading. One test creates it in another letter
// case and expects it to be found.
constexpr const char* fontPath = "c:\\bc7\\src\\helvb.fon";

// An independent reader of the FNT resources in an NE file, as the oracle
// for what the kit draws. It trusts its input: it only reads good files.
struct FntFace {
    std::size_t offset = 0, size = 0;  // of the resource in the file
    // defaultChar is stored relative to first, not as a character code. first and last are
    // inclusive codes.
    int height = 0, first = 0, last = 0, defaultChar = 0;
    struct Glyph {
        int width = 0;
        std::vector<std::uint8_t> pixels;  // height x width
    };
    std::vector<Glyph> glyphs;  // first..last

    // A byte outside first..last maps to the default character, whose code is first + defaultChar.
    // With first 32 and defaultChar 95, byte 1 becomes 127 and reads glyphs[95]. This mirrors what
    // the kit gets from FreeType as glyph index 0.
    const Glyph& forByte(int byte) const {
        const int c = byte < first || byte > last ? first + defaultChar : byte;
        return glyphs[static_cast<std::size_t>(c - first)];
    }
};

// Reads two bytes with the low one first: 0x34 0x12 gives 0x1234. The casts to unsigned char keep
// bytes of 0x80 and above from being sign-extended into the result. The caller must keep at + 1
// inside the string.
unsigned u16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t u32(const std::string& b, std::size_t at) {
    return u16(b, at) | std::uint32_t{u16(b, at + 2)} << 16;
}

// Follows the NE file by hand: the word pair at 0x3C locates the NE header, and the word at 0x24
// in that header gives the resource table's offset, counted from the header. The table opens with
// the alignment shift, followed by blocks of resource entries. Sharing no code with FreeType is
// what makes the result usable as a check on the kit.
std::vector<FntFace> readFntFaces(const std::string& file) {
    std::vector<FntFace> faces;
    const std::size_t ne = u32(file, 0x3C);
    std::size_t p = ne + u16(file, ne + 0x24);
    const unsigned shift = u16(file, p);
    p += 2;
    // A block is an 8-byte header, with the type first and the entry count at +2, followed by
    // 12-byte entries. A type of 0 ends the table.
    while (unsigned type = u16(file, p)) {
        const unsigned count = u16(file, p + 2);
        p += 8;
        for (unsigned i = 0; i < count; ++i, p += 12) {
            // 0x8008 is RT_FONT (8) with the high bit that marks a numeric type. The continue
            // still runs p += 12, so blocks of other types are stepped over in full and p lands on
            // the next header.
            if (type != 0x8008) continue;
            FntFace face;
            // Offset and length are stored in units of 1 << shift: with a shift of 4, a stored
            // 0x20 means byte 0x200. The length is therefore a multiple of that unit and can
            // include padding after the font's own data.
            face.offset = std::size_t{u16(file, p)} << shift;
            face.size = std::size_t{u16(file, p + 2)} << shift;
            const std::size_t f = face.offset;
            // Version 3 resources have a longer header and wider glyph entries: the table starts
            // at 148 with 6 bytes per entry, against 118 and 4 bytes in version 2. For 'A' in a
            // version 2 font with first 32, the entry lies at 118 + 33 * 4 = 250.
            const bool v3 = u16(file, f) == 0x300;
            face.height = static_cast<int>(u16(file, f + 88));
            face.first = static_cast<unsigned char>(file[f + 95]);
            face.last = static_cast<unsigned char>(file[f + 96]);
            face.defaultChar = static_cast<unsigned char>(file[f + 97]);
            for (int c = face.first; c <= face.last; ++c) {
                const std::size_t entry =
                    f + (v3 ? 148 : 118) + static_cast<std::size_t>(c - face.first) * (v3 ? 6 : 4);
                FntFace::Glyph glyph;
                glyph.width = static_cast<int>(u16(file, entry));
                // The bitmap offset counts from the start of the resource, not of the file. It is
                // 32 bits wide in version 3 and 16 bits in version 2.
                const std::size_t bits = f + (v3 ? u32(file, entry + 2) : u16(file, entry + 2));
                glyph.pixels.resize(static_cast<std::size_t>(glyph.width * face.height));
                // FNT bitmaps are stored in strips 8 pixels wide, with the bytes of one strip
                // running from top to bottom before the next strip starts. At height 13, pixel x =
                // 9, y = 2 is in byte 1 * 13 + 2 = 15, at bit 7 - 1 = 6. The loops turn this into
                // plain rows, the layout the comparisons index.
                for (int y = 0; y < face.height; ++y)
                    for (int x = 0; x < glyph.width; ++x) {
                        const auto byte = static_cast<unsigned char>(
                            file[bits + static_cast<std::size_t>((x / 8) * face.height + y)]);
                        glyph.pixels[static_cast<std::size_t>(y * glyph.width + x)] =
                            (byte >> (7 - x % 8)) & 1;
                    }
                face.glyphs.push_back(std::move(glyph));
            }
            faces.push_back(std::move(face));
        }
    }
    return faces;
}

class RasterFontKitTest : public ::testing::Test {
protected:
    RasterFontKitTest() : files(driveC.path()) { screen.setScreenMode(ScreenMode::graphics); }

    // A kit whose drive C lacks the font file, so it reads `file`.
    std::unique_ptr<FontKit> kitReading(const fs::path& file) {
        // No already resolved path is passed, so registerFonts looks on drive C at each call. The
        // kit holds references to screen and files, so it must not outlive the fixture.
        return makeRasterFontKit(screen, files, file);
    }

    // The kit over our own font with "n6/n4/n2" loaded.
    std::unique_ptr<FontKit> programKit() {
        auto kit = kitReading(ourFont);
        // EXPECT is used because the ASSERT macros return without a value, which does not compile
        // in a function that returns a kit.
        EXPECT_EQ(kit->registerFonts(fontPath), 6);
        EXPECT_EQ(kit->loadFonts("n6/n4/n2"), 3);
        return kit;
    }

    // Copies the whole frame, one byte per pixel in row order, so the snapshot stays unchanged
    // while the test goes on drawing.
    std::vector<std::uint8_t> pixels() const {
        return {screen.pixels(), screen.pixels() + screenWidth * screenHeight};
    }
    // Counts pixels that are not 0, so text drawn in colour 0 would go unnoticed; the checks built
    // on this need a blank screen first.
    int painted() const {
        int n = 0;
        for (int i = 0; i < screenWidth * screenHeight; ++i) n += screen.pixels()[i] != 0;
        return n;
    }

    // Declared before files because members are constructed in declaration order: files takes the
    // path of this directory, which must exist by then and is removed only after files is gone.
    TempDir driveC;
    Files files;
    Screen screen;
};

// Every glyph the kit draws, for every byte, matches the file's bitmap: the
// width, each set pixel in the text colour, nothing else painted.
void expectKitDrawsFaces(FontKit& kit, Screen& screen, const std::vector<FntFace>& faces,
                         const std::string& name) {
    for (std::size_t k = 0; k < faces.size(); ++k) {
        const FntFace& face = faces[k];
        // faces counts from 0 and the specification from 1, so faces[0] is loaded as "n1". Loading
        // a single item makes it current, so no selectFont is needed. A failed ASSERT leaves this
        // helper but not the test that called it.
        ASSERT_EQ(kit.loadFonts("n" + std::to_string(k + 1)), 1) << name;
        kit.setTextColour(14);
        for (int byte = 0; byte < 256; ++byte) {
            const FntFace::Glyph& glyph = face.forByte(byte);
            const std::string text(1, static_cast<char>(byte));
            ASSERT_EQ(kit.textWidth(text), glyph.width) << name << " face " << k + 1 << " byte " << byte;
            ASSERT_EQ(kit.drawText(0, 0, text), glyph.width);
            // Both loops run one pixel past the cell, so a glyph that spills into the next row or
            // column is caught too.
            for (int y = 0; y <= face.height; ++y)
                for (int x = 0; x <= glyph.width; ++x) {
                    const bool set = x < glyph.width && y < face.height &&
                                     glyph.pixels[static_cast<std::size_t>(y * glyph.width + x)];
                    ASSERT_EQ(screen.pixel(x, y), set ? 14 : 0)
                        << name << " face " << k + 1 << " byte " << byte << " at " << x << "," << y;
                }
            // The cell must be blank again before the next byte is drawn, or the remains of a wide
            // glyph would count as stray pixels of a narrow one.
            screen.fillBox(0, 0, glyph.width, face.height, 0);
        }
    }
}

TEST_F(RasterFontKitTest, ReadsRealFonFilesThatNobodyHereWrote) {
    if (!fs::exists(wineFonts / "sserife.fon")) GTEST_SKIP() << "fonts-wine is not installed";
    const std::string sserife = readWholeFile(wineFonts / "sserife.fon");
    const auto sserifeFaces = readFntFaces(sserife);
    ASSERT_EQ(sserifeFaces.size(), 3u);
    // Numbered in the file's RT_FONT order.
    EXPECT_EQ(sserifeFaces[0].height, 13);
    EXPECT_EQ(sserifeFaces[1].height, 16);
    EXPECT_EQ(sserifeFaces[2].height, 20);

    // Counts the font files compared. The name hides the fixture's member inside this test, but
    // kitReading still uses the member.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(wineFonts)) {
        if (entry.path().extension() != ".fon") continue;
        const auto faces = readFntFaces(readWholeFile(entry.path()));
        auto kit = kitReading(entry.path());
        ASSERT_EQ(kit->registerFonts(fontPath), static_cast<int>(faces.size())) << entry.path();
        expectKitDrawsFaces(*kit, screen, faces, entry.path().filename().string());
        ++files;
    }
    // Keeps the loop from passing without having compared anything much, for example if the
    // extension filter matched no file.
    EXPECT_GE(files, 3);

    // Fixed pitch: every character as wide as the next.
    auto kit = kitReading(wineFonts / "coure.fon");
    ASSERT_GT(kit->registerFonts(fontPath), 0);
    ASSERT_EQ(kit->loadFonts("n1"), 1);
    for (int byte = 1; byte < 256; ++byte)
        EXPECT_EQ(kit->textWidth(std::string(1, static_cast<char>(byte))), kit->textWidth("M"));
}

TEST_F(RasterFontKitTest, DrawsOurOwnFontAndABareFntResource) {
    const std::string fon = readWholeFile(ourFont);
    const auto faces = readFntFaces(fon);
    ASSERT_EQ(faces.size(), 6u);
    // Strictly growing heights are what make "n6/n4/n2" a list from largest to smallest.
    for (std::size_t k = 1; k < faces.size(); ++k) EXPECT_GT(faces[k].height, faces[k - 1].height);
    auto kit = kitReading(ourFont);
    ASSERT_EQ(kit->registerFonts(fontPath), 6);
    expectKitDrawsFaces(*kit, screen, faces, "helvb.fon");

    // One FNT resource on its own is a font file of one font.
    driveC.write("one.fnt", fon.substr(faces[3].offset, faces[3].size));
    // The file is read as the fallback, by its host path; fontPath itself still names nothing on
    // drive C. The resource is cut out at its table offset and length, so faces[3] from the full
    // file remains the right expectation.
    auto single = kitReading(driveC / "one.fnt");
    ASSERT_EQ(single->registerFonts(fontPath), 1);
    expectKitDrawsFaces(*single, screen, {faces[3]}, "one.fnt");
}

TEST_F(RasterFontKitTest, ProgramsFontSpecificationGivesThreeSizesLargestFirst) {
    auto kit = programKit();
    const std::string menu = "1) Create Translation Table";
    // Measured before any selectFont call, so it records which font loadFonts itself made current.
    const int current = kit->textWidth(menu);
    kit->selectFont(1);
    EXPECT_EQ(kit->textWidth(menu), current) << "font 1 is current after loading";
    // Four entries let the index be the loaded font's number; entry 0 stays unused.
    int widths[4] = {};
    for (int n = 1; n <= 3; ++n) {
        kit->selectFont(n);
        widths[n] = kit->textWidth(menu);
    }
    EXPECT_GT(widths[1], widths[2]);
    EXPECT_GT(widths[2], widths[3]);
    EXPECT_GE(widths[2], 190);
    EXPECT_LE(widths[2], 220);

    // Loaded n is the registered font its item names.
    const int registered[4] = {0, 6, 4, 2};
    for (int n = 1; n <= 3; ++n) {
        // A kit that loads just one registered font gives the width to compare with, so loaded 1,
        // 2 and 3 are tied to registered 6, 4 and 2 and not merely to a falling order.
        auto single = kitReading(ourFont);
        single->registerFonts(fontPath);
        ASSERT_EQ(single->loadFonts("n" + std::to_string(registered[n])), 1);
        EXPECT_EQ(single->textWidth(menu), widths[n]) << "loaded font " << n;
    }
}

TEST_F(RasterFontKitTest, SpecificationsItCannotServeAreSkipped) {
    struct Case {
        const char* spec;
        int loaded;
        int current;  // registered font in use afterwards, 0 for none
    };
    // Items keep their position even when they load nothing. "n6//n2" has an empty middle item, so
    // fonts 1 and 3 are loaded, the count is 2 and registered font 6 is current. "/n3" leaves font
    // 1 empty and makes loaded font 2 current. "n99999999999" exceeds the six-character limit and
    // is refused before its digits are added up, so the number cannot overflow an int.
    const Case cases[] = {
        {"n6/n4/n2", 3, 6}, {"N5", 1, 5},     {"", 0, 0},    {"n7", 0, 0},
        {"n0", 0, 0},       {"n", 0, 0},      {"6", 0, 0},   {"x6", 0, 0},
        {"n-1", 0, 0},      {"n6 ", 0, 0},    {"n4x", 0, 0}, {"n99999999999", 0, 0},
        {"n9/n4/n2", 2, 4}, {"n6//n2", 2, 6}, {"/n3", 1, 3}, {"n1/n2/n3/n4/n5/n6", 6, 1},
    };
    auto reference = kitReading(ourFont);
    reference->registerFonts(fontPath);
    // Entry 0 stays at -1, which is what textWidth returns with no font loaded, so cases whose
    // current is 0 need no branch of their own.
    std::vector<int> widthOf(7, -1);
    for (int r = 1; r <= 6; ++r) {
        reference->loadFonts("n" + std::to_string(r));
        widthOf[static_cast<std::size_t>(r)] = reference->textWidth("Kovashield");
    }
    auto kit = kitReading(ourFont);
    ASSERT_EQ(kit->registerFonts(fontPath), 6);
    // One kit serves the whole list, so a case also checks that loadFonts drops the previous
    // result: "" comes after "N5" and must end with no font.
    for (const Case& c : cases) {
        EXPECT_EQ(kit->loadFonts(c.spec), c.loaded) << c.spec;
        EXPECT_EQ(kit->textWidth("Kovashield"), widthOf[static_cast<std::size_t>(c.current)]) << c.spec;
    }
    // An unserved item leaves its number empty; selecting it changes nothing.
    kit->loadFonts("n6/n9/n2");
    kit->selectFont(2);
    EXPECT_EQ(kit->textWidth("Kovashield"), widthOf[6]);
    kit->selectFont(3);
    EXPECT_EQ(kit->textWidth("Kovashield"), widthOf[2]);
    // Font 3 was selected last, so its width, that of registered font 2, must survive. 0 matters
    // in particular, because the kit uses it internally for no font loaded.
    for (int n : {0, 4, -1, 1000}) {
        kit->selectFont(n);
        EXPECT_EQ(kit->textWidth("Kovashield"), widthOf[2]) << n;
    }
}

TEST_F(RasterFontKitTest, MeasuresAndDrawsTheDefaultCharacterForWhatTheFontLacks) {
    auto kit = programKit();
    kit->selectFont(2);
    EXPECT_EQ(kit->textWidth(""), 0);
    EXPECT_EQ(kit->drawText(10, 10, ""), 0);
    EXPECT_EQ(painted(), 0);
    EXPECT_EQ(kit->textWidth("AB"), kit->textWidth("A") + kit->textWidth("B"));
    // The glyph for 0x7f is the yardstick: characters the font lacks must match it in width and in
    // pixels.
    const int box = kit->textWidth("\x7f");
    EXPECT_GT(box, 0);
    kit->drawText(100, 100, "\x7f");
    const auto expected = pixels();
    // The strings are built with an explicit length because a literal holding '\0' would convert
    // to an empty text.
    for (char lacking : {'\x01', '\x1f', '\0'}) {
        EXPECT_EQ(kit->textWidth(std::string(1, lacking)), box);
        screen.fillBox(0, 0, 639, 349, 0);
        EXPECT_EQ(kit->drawText(100, 100, std::string(1, lacking)), box);
        EXPECT_EQ(pixels(), expected) << int(static_cast<unsigned char>(lacking));
    }
}

// The code page 437 letters sit at their own codes: each accented letter is
// its base letter and, wholly above it, the accent.
TEST_F(RasterFontKitTest, AccentedLettersOfCodePage437AreTheirBaseLetterWithTheAccentAbove) {
    auto kit = programKit();
    struct Case {
        char accented;
        char base;
    };
    for (int font = 1; font <= 3; ++font) {
        kit->selectFont(font);
        // In code page 437 these are e and E with acute, A and O with diaeresis, and n with tilde.
        for (const Case c : {Case{'\x82', 'e'}, Case{'\x90', 'E'}, Case{'\x8e', 'A'}, Case{'\x99', 'O'},
                             Case{'\xa4', 'n'}}) {
            screen.fillBox(0, 0, 639, 349, 0);
            kit->drawText(100, 100, std::string(1, c.base));
            const auto base = pixels();
            screen.fillBox(0, 0, 639, 349, 0);
            kit->drawText(100, 100, std::string(1, c.accented));
            const auto accented = pixels();
            // Both start at impossible rows. If the accented glyph adds no pixel to its base,
            // accentBottom stays -1 and the first check below fails. i / screenWidth turns a pixel
            // index back into its row.
            int baseTop = screenHeight, accentBottom = -1;
            for (int i = 0; i < screenWidth * screenHeight; ++i) {
                if (base[i]) baseTop = std::min(baseTop, i / screenWidth);
                if (base[i] && !accented[i]) ADD_FAILURE() << font << " " << int(c.base) << ": pixel lost";
                if (accented[i] && !base[i]) accentBottom = std::max(accentBottom, i / screenWidth);
            }
            EXPECT_GE(accentBottom, 0)
                << "font " << font << ", code " << int(static_cast<unsigned char>(c.accented));
            EXPECT_LT(accentBottom, baseTop)
                << "font " << font << ", code " << int(static_cast<unsigned char>(c.accented));
        }
    }
}

TEST_F(RasterFontKitTest, PlacesTextAtTheCellTopRoundingHalvesToEven) {
    auto kit = programKit();
    kit->selectFont(2);
    kit->setTextColour(15);
    const std::string text = "Tg|";
    kit->drawText(100, 100, text);
    const auto reference = pixels();
    // Builds the expected frame by moving the reference; a pixel whose source lies off the screen
    // becomes 0.
    auto shiftedBy = [&](int dx, int dy) {
        std::vector<std::uint8_t> out(reference.size(), 0);
        for (int y = 0; y < screenHeight; ++y)
            for (int x = 0; x < screenWidth; ++x) {
                const int sx = x - dx, sy = y - dy;
                if (sx >= 0 && sx < screenWidth && sy >= 0 && sy < screenHeight)
                    out[static_cast<std::size_t>(y * screenWidth + x)] =
                        reference[static_cast<std::size_t>(sy * screenWidth + sx)];
            }
        return out;
    };
    struct Case {
        double x, y;
        int dx, dy;  // from (100, 100)
    };
    // The halves go to the even neighbour: 100.5 becomes 100 (shift 0), 101.5 becomes 102 (shift
    // 2), 98.5 becomes 98 (shift -2). Rounding halves up would give 101 for the first. The values
    // just beside a half must go to the nearest pixel instead.
    const Case cases[] = {{100.5, 100.5, 0, 0}, {101.5, 99.5, 2, 0}, {100.4999, 100.5001, 0, 1},
                          {102.5, 103.5, 2, 4}, {99.5, 98.5, 0, -2}, {100.6, 100.4, 1, 0}};
    for (const Case& c : cases) {
        screen.fillBox(0, 0, 639, 349, 0);
        kit->drawText(c.x, c.y, text);
        EXPECT_EQ(pixels(), shiftedBy(c.dx, c.dy)) << c.x << "," << c.y;
    }
    // y is the cell's top: the "|" reaches at least two rows into the cell
    // and the descender ends inside it.
    int top = screenHeight, bottom = -1;
    for (int y = 0; y < screenHeight; ++y)
        for (int x = 0; x < screenWidth; ++x)
            if (reference[static_cast<std::size_t>(y * screenWidth + x)]) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GE(top, 100);
    EXPECT_LE(top, 103);
    EXPECT_LT(bottom, 100 + 14);
}

TEST_F(RasterFontKitTest, PaintsOnlySetPixelsAndClipsAtTheEdges) {
    auto kit = programKit();
    kit->selectFont(1);
    const std::string text = "W A R N I N G !";
    const int width = kit->textWidth(text);
    // Unclipped reference at (200, 150).
    kit->setTextColour(14);
    EXPECT_EQ(kit->drawText(200, 150, text), width);
    // This position must leave the text clear of all edges, since the clipped cases below are
    // derived by shifting this frame.
    const auto reference = pixels();
    const int referenceCount = painted();
    ASSERT_GT(referenceCount, 0);

    // Over another colour only the glyphs' pixels change.
    screen.fillBox(0, 0, 639, 349, 5);
    kit->drawText(200, 150, text);
    for (int i = 0; i < screenWidth * screenHeight; ++i)
        ASSERT_EQ(screen.pixels()[i], reference[static_cast<std::size_t>(i)] ? 14 : 5);

    // At every edge: what lies on the screen is the reference shifted, and
    // nothing wraps onto the other side.
    struct Case {
        double x, y;
    };
    // The first four cross the left, right, top and bottom edge, the last two a corner each. At x
    // = -40 the shift is -240, so the screen's column 0 must show the reference's column 240.
    const Case cases[] = {{-40, 150}, {600, 150}, {200, -12}, {200, 340}, {-30, -10}, {630, 345}};
    for (const Case& c : cases) {
        screen.fillBox(0, 0, 639, 349, 0);
        // The returned width is that of the whole text, however much of it was clipped.
        EXPECT_EQ(kit->drawText(c.x, c.y, text), width);
        const int dx = static_cast<int>(c.x) - 200, dy = static_cast<int>(c.y) - 150;
        for (int y = 0; y < screenHeight; ++y)
            for (int x = 0; x < screenWidth; ++x) {
                const int sx = x - dx, sy = y - dy;
                const bool inReference = sx >= 0 && sx < screenWidth && sy >= 0 && sy < screenHeight &&
                                         reference[static_cast<std::size_t>(sy * screenWidth + sx)];
                ASSERT_EQ(screen.pixel(x, y), inReference ? 14 : 0)
                    << c.x << "," << c.y << " at " << x << "," << y;
            }
    }
    // Far off the screen, or not a number at all: nothing drawn, no fault.
    const double huge = std::numeric_limits<double>::max();
    // Infinities and huge values are clamped to a million pixels either way, far outside the
    // screen. A NaN has no position, so drawText skips the drawing and just adds up the widths.
    for (const Case& c : {Case{1e12, 0}, Case{-1e12, 0}, Case{0, huge}, Case{-huge, -huge},
                          Case{std::nan(""), 0}, Case{0, std::numeric_limits<double>::infinity()}}) {
        screen.fillBox(0, 0, 639, 349, 0);
        EXPECT_EQ(kit->drawText(c.x, c.y, text), width);
        EXPECT_EQ(painted(), 0) << c.x << "," << c.y;
    }
}

TEST_F(RasterFontKitTest, WithoutAFontNothingIsDrawnAndWidthIsMinusOne) {
    driveC.write("empty.fon", "");
    driveC.write("text.fon", "not a font at all, just some text that is long enough to be read");
    fs::create_directories(driveC / "dir.fon");
    // These fail at different steps: the empty path is never opened, the absent file and the
    // directory are not regular files, the empty file has size 0, and FreeType finds no font in
    // the text. The TrueType font does open but is refused because its format is not Windows FNT;
    // where it is not installed it counts as absent.
    const fs::path missing[] = {"",
                                driveC / "absent.fon",
                                driveC / "empty.fon",
                                driveC / "text.fon",
                                driveC / "dir.fon",
                                "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    for (const fs::path& file : missing) {
        auto kit = kitReading(file);
        EXPECT_EQ(kit->registerFonts(fontPath), 0) << file;
        EXPECT_EQ(kit->loadFonts("n6/n4/n2"), 0);
        kit->selectFont(1);
        kit->setTextColour(15);
        // Even "" gives -1 here, because the missing font is checked before any width is summed.
        EXPECT_EQ(kit->textWidth(""), -1);
        EXPECT_EQ(kit->textWidth("Kovashield"), -1);
        EXPECT_EQ(kit->drawText(100, 100, "Kovashield"), 0);
        EXPECT_EQ(painted(), 0);
    }
    // Registered but nothing loaded is the same.
    auto kit = kitReading(ourFont);
    ASSERT_EQ(kit->registerFonts(fontPath), 6);
    EXPECT_EQ(kit->loadFonts("n9"), 0);
    EXPECT_EQ(kit->textWidth("Kovashield"), -1);
    EXPECT_EQ(kit->drawText(100, 100, "Kovashield"), 0);
    EXPECT_EQ(painted(), 0);
}

TEST_F(RasterFontKitTest, TruncatedOrCorruptedFilesGiveNoFontsAndNoFault) {
    const std::string good = readWholeFile(ourFont);
    const auto faces = readFntFaces(good);
    std::size_t dataEnd = 0;
    // Takes the length from the FNT header at +2 and not from the resource table, whose rounded
    // length may cover padding. Cutting one byte before dataEnd therefore removes real font data.
    for (const FntFace& f : faces) dataEnd = std::max(dataEnd, f.offset + u32(good, f.offset + 2));
    const fs::path file = driveC / "damaged.fon";
    auto registered = [&](const std::string& bytes) {
        writeWholeFile(file, bytes);
        return kitReading(file)->registerFonts(fontPath);
    };
    ASSERT_EQ(registered(good), 6);
    // A cut near the end leaves the earlier fonts whole, yet the count must be 0 and not 5,
    // because one unusable face discards the file.
    for (std::size_t length = 0; length < dataEnd; length += 53)
        ASSERT_EQ(registered(good.substr(0, length)), 0) << "cut at " << length;
    EXPECT_EQ(registered(good.substr(0, dataEnd - 1)), 0);

    const std::size_t ne = u32(good, 0x3C);
    const std::size_t resources = ne + u16(good, ne + 0x24);
    const std::size_t fnt = faces[2].offset;
    struct Damage {
        const char* what;
        std::size_t at;
        std::string bytes;
    };
    // Offsets into the table rest on our font's layout: 2 bytes of alignment shift, then a first
    // block of 8 + 12 = 20 bytes with one entry, then the font block. Its count is 2 bytes in, and
    // the third font's entry is at 8 + 12 * 2. That font is faces[2], where fnt points. Glyph
    // entries use the version 2 layout, and entry 33 is 'A' when first is 32.
    const Damage damages[] = {
        {"MZ signature", 0, "XX"},
        {"NE offset past the end", 0x3C, std::string("\xff\xff\xff\x7f", 4)},
        {"NE signature", ne, "PE"},
        {"resource table offset", ne + 0x24, std::string("\xf0\xff", 2)},
        {"alignment shift", resources, std::string("\x11\x00", 2)},
        {"font count", resources + 2 + 20 + 2, std::string("\xff\xff", 2)},
        {"font offset", resources + 2 + 20 + 8 + 12 * 2, std::string("\xff\xff", 2)},
        {"FNT version", fnt, std::string("\x00\x01", 2)},
        {"FNT size", fnt + 2, std::string("\xff\xff\xff\x00", 4)},
        {"vector font", fnt + 66, std::string("\x01\x00", 2)},
        {"pixel height 0", fnt + 88, std::string("\x00\x00", 2)},
        {"pixel height huge", fnt + 88, std::string("\xff\xff", 2)},
        {"last before first", fnt + 96, std::string("\x10", 1)},
        {"face name offset", fnt + 105, std::string("\xff\xff\xff\x00", 4)},
        {"glyph offset", fnt + 118 + 4 * 33 + 2, std::string("\xff\xff", 2)},
        {"glyph width", fnt + 118 + 4 * 33, std::string("\xff\x7f", 2)},
    };
    for (const Damage& d : damages) {
        std::string bad = good;
        bad.replace(d.at, d.bytes.size(), d.bytes);
        EXPECT_EQ(registered(bad), 0) << d.what;
    }

    // Random damage: any count, but no fault, and what loads can be drawn.
    std::mt19937 random(20261223);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(random() % 8);
        // Even rounds damage only the first 0x400 bytes, which concentrates on the headers; odd
        // rounds reach the whole file. The minimum keeps the index inside the string.
        for (int i = 0; i < flips; ++i)
            bad[random() % std::min<std::size_t>(bad.size(), 0x400 + (round % 2) * bad.size())] =
                static_cast<char>(random());
        writeWholeFile(file, bad);
        auto kit = kitReading(file);
        const int count = kit->registerFonts(fontPath);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 6);
        if (kit->loadFonts("n6/n4/n2") > 0) {
            // -3.5 rounds to -4 and row 340 is near the bottom edge, so damaged glyphs also go
            // through the clipping.
            kit->drawText(-3.5, 340, "The quick brown fox \x01\x7f\xff");
            kit->textWidth("jumps");
        }
    }
}

TEST_F(RasterFontKitTest, AGlyphOfWidthZeroIsAnEmptyGlyph) {
    // FreeType refuses to load such a glyph; the font is still good.
    std::string fon = readWholeFile(ourFont);
    const auto faces = readFntFaces(fon);
    // Overwrites the width word in the version 2 entry of 'A' in registered font 2, whose first
    // character is 32. The length 2 is needed because the literal would otherwise end at its first
    // zero byte.
    fon.replace(faces[1].offset + 118 + 4 * ('A' - 32), 2, std::string("\0\0", 2));
    driveC.write("zero.fon", fon);
    auto kit = kitReading(driveC / "zero.fon");
    // loadGlyph tells this case from damage by loading the metrics alone: a reported width of 0
    // gives an empty glyph and the file keeps its 6 fonts, while any other width would reject it.
    ASSERT_EQ(kit->registerFonts(fontPath), 6);
    ASSERT_EQ(kit->loadFonts("n2"), 1);
    EXPECT_EQ(kit->textWidth("A"), 0);
    EXPECT_EQ(kit->textWidth("BAB"), 2 * kit->textWidth("B"));
    EXPECT_EQ(kit->drawText(10, 10, "A"), 0);
    EXPECT_EQ(painted(), 0);
}

TEST_F(RasterFontKitTest, ReadsTheFontFileOnDriveCBeforeTheShippedCopy) {
    if (!fs::exists(wineFonts / "sserife.fon")) GTEST_SKIP() << "fonts-wine is not installed";
    auto kit = kitReading(ourFont);
    EXPECT_EQ(kit->registerFonts(fontPath), 6);
    driveC.write("BC7/Src/HELVB.FON", readWholeFile(wineFonts / "sserife.fon"));
    // The same kit now finds the file on drive C: the path is looked up anew at each registration,
    // and the differing letter case does not matter. Three fonts instead of six show which file
    // was read.
    EXPECT_EQ(kit->registerFonts(fontPath), 3);
    // A damaged file on drive C is the user's font file: no fallback.
    driveC.write("BC7/Src/HELVB.FON", "damaged");
    EXPECT_EQ(kit->registerFonts(fontPath), 0);
    // A directory of that name is no font file.
    fs::remove(driveC / "BC7/Src/HELVB.FON");
    fs::create_directories(driveC / "BC7/Src/HELVB.FON");
    // A directory fails the regular-file check, which comes before any reading, so the fallback
    // still applies; a damaged regular file passes that check and ends the search.
    EXPECT_EQ(kit->registerFonts(fontPath), 6);
}

TEST(ShippedFontPathTest, LiesBesideTheExecutablesInShare) {
    // shippedFontPath goes one level up from the executable's directory, so this holds when the
    // test binary sits in a direct subdirectory of KOVA_BINARY_DIR. Both sides are normalised,
    // since path comparison goes by the text and would treat a remaining ".." as a difference.
    const fs::path expected =
        (fs::path(KOVA_BINARY_DIR) / "share" / "kovashield" / "helvb.fon").lexically_normal();
    EXPECT_EQ(shippedFontPath(), expected);
    // The path alone is not enough: the build must also have placed the font there.
    EXPECT_TRUE(fs::is_regular_file(shippedFontPath()));
}

}  // namespace
}  // namespace kova
