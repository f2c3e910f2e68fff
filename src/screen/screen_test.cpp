// SPDX-License-Identifier: Apache-2.0
#include "screen/screen.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

// Clears a screen into graphics mode, floods it from near the middle and samples a grid of pixels
// for the fill colour.
TEST(ScreenTest, GraphicsModeStartsBlackAndFloodFillPaintsEverything) {
    Screen screen;
    screen.setScreenMode(ScreenMode::graphics);
    EXPECT_EQ(screen.pixel(0, 0), 0);
    // Nothing on the blank screen has the border colour, so only the edges stop the fill.
    screen.floodFill(320, 175, 9, 9);
    for (int y = 0; y < screenHeight; y += 7)
        for (int x = 0; x < screenWidth; x += 5) ASSERT_EQ(screen.pixel(x, y), 9);
}

}  // namespace
}  // namespace kova
