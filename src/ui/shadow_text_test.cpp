// SPDX-License-Identifier: Apache-2.0
#include "ui/shadow_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen.h"
#include "testing/fake_font_kit.h"

namespace kova {
namespace {

// One recorded call, reduced to what the geometry is about.
struct Step {
    // Either "colour" or "draw", the two kinds of call that steps() keeps.
    std::string op;
    int colour;
    double x, y;
    // Compares the coordinates exactly, which is sound here because the expected values are whole
    // numbers, halves or quarters, and a double holds those without rounding.
    bool operator==(const Step&) const = default;
};

// Keeps the order of the recorded calls but drops every other kind, so a case lists only colour
// changes and draws. Anything dropped here needs its own check in the test body.
std::vector<Step> steps(const FakeFontKit& fonts) {
    std::vector<Step> out;
    for (const auto& c : fonts.calls) {
        // A colour change has no position, so x and y are set to 0 and the expected steps write 0,
        // 0 as well.
        if (c.op == "colour") out.push_back({"colour", c.colour, 0, 0});
        // The colour goes into the draw step too, so a case pins down which colour each copy is
        // drawn in.
        if (c.op == "draw") out.push_back({"draw", c.colour, c.x, c.y});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Step; a
// failed comparison then prints readable steps such as draw(15, 223, 118).
void PrintTo(const Step& s, std::ostream* os) {
    *os << s.op << "(" << s.colour << ", " << s.x << ", " << s.y << ")";
}

// The cases below fill this by position, so a field added or moved here must be added or moved in
// each of them.
struct ShadowCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // Chooses the function under test: drawCentredText when true, drawTextAt when false.
    bool centred;
    bool fontLoaded;
    int charWidth;  // of the current font, font 2
    std::string text;
    double y, x;  // x only for drawTextAt
    int shadowColour, colour;
    std::vector<Step> expected;
};

void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }

class ShadowTextTest : public ::testing::TestWithParam<ShadowCase> {};

// Runs one case against a fake that records calls, then checks the sequence of steps, the colour
// left behind, the text of each draw and that no font was selected.
TEST_P(ShadowTextTest, DrawsShadowFirstAndTextTwoPixelsUpLeft) {
    const ShadowCase& c = GetParam();
    // With no screen behind the fake, the recorded calls are the only result to look at.
    FakeFontKit fonts(nullptr, c.fontLoaded);
    fonts.charWidth[2] = c.charWidth;
    if (c.centred)
        drawCentredText(fonts, c.y, c.text, c.shadowColour, c.colour);
    else
        drawTextAt(fonts, c.y, c.x, c.text, c.shadowColour, c.colour);
    EXPECT_EQ(steps(fonts), c.expected);
    // The text colour must stay set after the call, whether or not a shadow was drawn before it.
    EXPECT_EQ(fonts.currentColour(), c.colour);
    // Step holds no text, so this is where each copy, shadow or not, is shown to carry the whole
    // string.
    for (const auto& d : fonts.draws()) EXPECT_EQ(d.text, c.text);
    // Looks at the raw calls because steps() would have dropped a selection.
    for (const auto& call : fonts.calls) EXPECT_NE(call.op, "select") << "neither procedure selects a font";
}

// Mind the order of the numbers: a case gives y before x, as the functions do, but its steps give
// x before y. So 120, 225 leads to shadow copies at (225, 120) and (224, 119) and to text at (223,
// 118).
INSTANTIATE_TEST_SUITE_P(
    Cases, ShadowTextTest,
    ::testing::Values(ShadowCase{"AtWithoutShadow",
                                 false,
                                 true,
                                 8,
                                 "Hi",
                                 120,
                                 225,
                                 -1,
                                 15,
                                 {{"colour", 15, 0, 0}, {"draw", 15, 223, 118}}},
                      ShadowCase{"AtWithShadow",
                                 false,
                                 true,
                                 8,
                                 "Hi",
                                 120,
                                 225,
                                 0,
                                 2,
                                 {{"colour", 0, 0, 0},
                                  {"draw", 0, 225, 120},
                                  {"draw", 0, 224, 119},
                                  {"colour", 2, 0, 0},
                                  {"draw", 2, 223, 118}}},
                      ShadowCase{"AtKeepsFractions",
                                 false,
                                 true,
                                 8,
                                 "Hi",
                                 10.25,
                                 20.75,
                                 -1,
                                 3,
                                 {{"colour", 3, 0, 0}, {"draw", 3, 18.75, 8.25}}},
                      // 4 characters of 8 pixels: x = 320 - 16.
                      ShadowCase{"CentredEvenWidth",
                                 true,
                                 true,
                                 8,
                                 "Kova",
                                 40,
                                 0,
                                 0,
                                 14,
                                 {{"colour", 0, 0, 0},
                                  {"draw", 0, 304, 40},
                                  {"draw", 0, 303, 39},
                                  {"colour", 14, 0, 0},
                                  {"draw", 14, 302, 38}}},
                      // 3 characters of 7 pixels: width 21, x = 309.5, not rounded here.
                      ShadowCase{"CentredOddWidth",
                                 true,
                                 true,
                                 7,
                                 "abc",
                                 300,
                                 0,
                                 -1,
                                 11,
                                 {{"colour", 11, 0, 0}, {"draw", 11, 307.5, 298}}},
                      ShadowCase{"CentredEmptyText",
                                 true,
                                 true,
                                 8,
                                 "",
                                 300,
                                 0,
                                 0,
                                 11,
                                 {{"colour", 0, 0, 0},
                                  {"draw", 0, 320, 300},
                                  {"draw", 0, 319, 299},
                                  {"colour", 11, 0, 0},
                                  {"draw", 11, 318, 298}}},
                      // 100 characters of 8 pixels: 800 wide, x = -80, passed on for the kit to clip.
                      ShadowCase{"CentredWiderThanScreen",
                                 true,
                                 true,
                                 8,
                                 std::string(100, 'W'),
                                 58,
                                 0,
                                 -1,
                                 14,
                                 {{"colour", 14, 0, 0}, {"draw", 14, -82, 56}}},
                      // No font: the width is -1, so x = 320.5.
                      ShadowCase{"CentredWithoutFont",
                                 true,
                                 false,
                                 8,
                                 "Kova",
                                 10,
                                 0,
                                 0,
                                 11,
                                 {{"colour", 0, 0, 0},
                                  {"draw", 0, 320.5, 10},
                                  {"draw", 0, 319.5, 9},
                                  {"colour", 11, 0, 0},
                                  {"draw", 11, 318.5, 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks on real pixels what the recorded calls can't show: which copy ends up on top and how far
// the shadow reaches.
TEST(ShadowTextScreenTest, TextCoversItsShadowAndErasesCleanly) {
    Screen screen;
    screen.setScreenMode(ScreenMode::graphics);
    // Colour 9 is neither the shadow's 0 nor the text's 15, so a pixel no copy touched can be told
    // from both.
    screen.floodFill(320, 175, 9, 9);
    FakeFontKit fonts(&screen);  // font 2: blocks 7 x 13 for an 8-pixel advance
    drawTextAt(fonts, 120, 225, "1", 0, 15);
    // Visible block 223..229 x 118..130; shadow copies reach 231 x 132.
    EXPECT_EQ(screen.pixel(223, 118), 15);
    // The shadow copies cover this corner too, so 15 here proves that the text was drawn after
    // them.
    EXPECT_EQ(screen.pixel(229, 130), 15);
    // Only the copy at (225, 120) reaches this far.
    EXPECT_EQ(screen.pixel(231, 132), 0);
    // Right of the text block and one row above the nearer shadow copy, which starts at row 119.
    EXPECT_EQ(screen.pixel(230, 118), 9);
    EXPECT_EQ(screen.pixel(222, 117), 9);
    // Erasing: the same text at the same point in the background colour.
    drawTextAt(fonts, 120, 225, "1", 9, 9);
    // The window leaves a margin around all three copies, 223..231 x 118..132. The erasing call
    // needs a shadow colour: with -1 only the text block would be overwritten and the shadow's
    // edge would remain.
    for (int y = 110; y < 140; ++y)
        for (int x = 215; x < 240; ++x) ASSERT_EQ(screen.pixel(x, y), 9) << x << "," << y;
}

}  // namespace
}  // namespace kova
