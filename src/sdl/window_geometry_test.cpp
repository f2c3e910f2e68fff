// SPDX-License-Identifier: Apache-2.0
#include "sdl/window_geometry.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

// Checks the window arithmetic against tables of fixed sizes: the opening window, the centred 4:3
// picture and the whole-factor enlargement. No case needs a window or display.
TEST(WindowGeometryTest, InitialSizeIs1280By960OrFitsTheDisplay) {
    const struct {
        int usableWidth, usableHeight;
        WindowSize expected;
    } cases[] = {
        {1920, 1080, {1280, 960}}, {1280, 960, {1280, 960}}, {1280, 1024, {1280, 960}},
        {1366, 728, {916, 687}},   {1024, 768, {968, 726}},  {800, 600, {744, 558}},
        {2560, 1440, {1280, 960}}, {200, 100, {320, 240}},
    };
    // For 1366 x 728 the height decides: (728 - 40) / 3 = 229 units against 341 from the width, so
    // 916 x 687. For 200 x 100 the floor of 80 units wins, even though 320 x 240 exceeds the area.
    for (const auto& c : cases) {
        const WindowSize s = initialWindowSize(c.usableWidth, c.usableHeight);
        EXPECT_EQ(s, c.expected) << c.usableWidth << "x" << c.usableHeight;
        EXPECT_EQ(s.width * 3, s.height * 4);
    }
}

TEST(WindowGeometryTest, LetterboxKeepsFourToThreeCentred) {
    const struct {
        int width, height;
        WindowRect expected;
    } cases[] = {
        {1280, 960, {0, 0, 1280, 960}},
        {1920, 1080, {240, 0, 1440, 1080}},
        {1280, 1200, {0, 120, 1280, 960}},
        {640, 480, {0, 0, 640, 480}},
        {641, 480, {0, 0, 640, 480}},
        {1001, 700, {34, 0, 933, 700}},
        {700, 1001, {0, 238, 700, 525}},
        {1, 1, {0, 0, 1, 1}},
        {0, 500, {0, 0, 0, 0}},
    };
    // 1001 x 700 gives a width of 2801 / 3 = 933, and the 68 spare columns halve to x = 34. At 641
    // x 480 the one spare column halves to 0.
    for (const auto& c : cases)
        EXPECT_EQ(letterbox(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(WindowGeometryTest, PrescaleUsesWholeFactorsAtLeastTheTarget) {
    EXPECT_EQ(prescaleSize({0, 0, 1280, 960}), (WindowSize{1280, 1050}));   // 2 x 3
    EXPECT_EQ(prescaleSize({0, 0, 640, 480}), (WindowSize{640, 700}));      // 1 x 2
    EXPECT_EQ(prescaleSize({0, 0, 1440, 1080}), (WindowSize{1920, 1400}));  // 3 x 4
    EXPECT_EQ(prescaleSize({0, 0, 320, 240}), (WindowSize{640, 350}));      // never below 1
}

}  // namespace
}  // namespace kova
