// SPDX-License-Identifier: Apache-2.0
#include "ui/dialog_box.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "screen/keys.h"
#include "testing/test_program.h"

namespace kova {
namespace {

// Draws dialog boxes on a test screen and reads the pixels back. The fixture first paints the
// whole screen in this colour, which differs from the fills 0, 1 and 4, the bevel's 7 and 8 and
// the background's 9, so a pixel the box did not touch can be told from the others. The
// parameterised test checks a whole box and its erasure for several fills; the rest cover
// obstacles, a box beyond the screen's sides, and the key wait.
constexpr int before = 5;  // what the screen shows before the box

class DialogBoxTest : public ::testing::TestWithParam<int> {
protected:
    DialogBoxTest() { t.screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, before); }
    void setBox(int top, int bottom, int left, int right, int fill) {
        // The initialiser follows the struct's order, where right comes before left, unlike the
        // parameters here. All the fields have one type, so a swap would still compile.
        program().dialogBox = DialogBox{static_cast<std::int16_t>(top), static_cast<std::int16_t>(bottom),
                                        static_cast<std::int16_t>(right), static_cast<std::int16_t>(left),
                                        static_cast<std::int16_t>(fill)};
    }
    Program& program() { return t.program; }
    TestProgram t;
};

// The prompt's box: (90, 192) to (550, 212).
TEST_P(DialogBoxTest, DrawsInteriorAndThreeRingsPixelByPixelThenErasesExactly) {
    const int fill = GetParam();
    const int top = 192, bottom = 212, left = 90, right = 550;
    setBox(top, bottom, left, right, fill);
    drawDialogBox(program());

    const auto expected = [&](int x, int y) {
        if (x < left - 2 || x > right + 2 || y < top - 2 || y > bottom + 2) return before;
        if (x > left && x < right && y > top && y < bottom) return fill == -1 ? before : fill;
        // How far outside the edges the pixel lies, 0 to 2. At (552, 190) it is 2 and x equals
        // right + 2, so the pixel is dark; at (88, 190) it is also 2, but neither dark side
        // matches, so it is light.
        const int ring = std::max({left - x, top - y, x - right, y - bottom});
        return (y == bottom + ring || x == right + ring) ? 8 : 7;
    };
    for (int y = top - 5; y <= bottom + 5; ++y)
        for (int x = left - 5; x <= right + 5; ++x)
            ASSERT_EQ(t.screen.pixel(x, y), expected(x, y)) << x << "," << y;
    // The corners the description names.
    EXPECT_EQ(t.screen.pixel(88, 190), 7);
    EXPECT_EQ(t.screen.pixel(552, 190), 8);
    EXPECT_EQ(t.screen.pixel(88, 214), 8);
    EXPECT_EQ(t.screen.pixel(552, 214), 8);
    EXPECT_EQ(t.screen.pixel(left, top), 7);
    EXPECT_EQ(t.screen.pixel(right, top), 8);

    eraseDialogBox(program());
    for (int y = 185; y <= 220; ++y)
        for (int x = 83; x <= 557; ++x) {
            // The rectangle and two pixels on each side, the full extent of the bevel.
            const bool inside = x >= 88 && x <= 552 && y >= 190 && y <= 214;
            ASSERT_EQ(t.screen.pixel(x, y), inside ? 9 : before) << x << "," << y;
        }
}

// 0 is a fill in the outline's own colour, and -1 leaves the interior as it was.
INSTANTIATE_TEST_SUITE_P(FillColours, DialogBoxTest, ::testing::Values(0, 1, 4, -1));

TEST_F(DialogBoxTest, BlackPixelsInsideStopTheFill) {
    setBox(100, 200, 100, 500, 4);
    // The fill starts at (300, 150). The wall spans all interior rows, so the part left of it
    // keeps its colour, while the fill flows round the single dot.
    t.screen.drawLine(200, 101, 200, 199, 0);  // a wall left of the centre
    t.screen.setPixel(400, 150, 0);            // a black dot right of it
    drawDialogBox(program());
    EXPECT_EQ(t.screen.pixel(150, 150), before);
    EXPECT_EQ(t.screen.pixel(200, 150), 0);
    EXPECT_EQ(t.screen.pixel(201, 150), 4);
    EXPECT_EQ(t.screen.pixel(400, 150), 0);
    EXPECT_EQ(t.screen.pixel(401, 150), 4);
    EXPECT_EQ(t.screen.pixel(499, 199), 4);
}

TEST_F(DialogBoxTest, BoxWiderThanTheScreenFillsOnlyItsRows) {
    // Both side edges lie off the screen, so the fill meets the screen's own sides there and must
    // not leak round into other rows.
    setBox(140, 188, -5, 645, 1);
    drawDialogBox(program());
    EXPECT_EQ(t.screen.pixel(0, 141), 1);
    EXPECT_EQ(t.screen.pixel(639, 187), 1);
    EXPECT_EQ(t.screen.pixel(0, 138), 7);
    EXPECT_EQ(t.screen.pixel(639, 190), 8);
    // Rows 137 and 191 are the first beyond the bevel.
    EXPECT_EQ(t.screen.pixel(320, 137), before);
    EXPECT_EQ(t.screen.pixel(320, 191), before);
}

TEST_F(DialogBoxTest, WaitForKeyTakesExactlyOneKeyOfEitherKind) {
    t.host.addKeys({"", "", keyString(Key::up), "x"});
    waitForKey(program());
    // The arrow key is taken and the letter is left for the second wait.
    EXPECT_EQ(t.host.keysLeft(), 1u);
    waitForKey(program());
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

}  // namespace
}  // namespace kova
