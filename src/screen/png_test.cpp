// SPDX-License-Identifier: Apache-2.0
#include "screen/png.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "host/headless_host.h"
#include "screen/screen.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

// Saves a drawn screen through a headless host, reads the PNG back and compares its size and
// colours with the EGA palette. Then checks that writing into a missing directory and reading a
// non-picture both throw PlatformFailure.
TEST(PngTest, SavedFrameHasTheScreensPixelsInTheEgaPalette) {
    Screen screen;
    screen.setScreenMode(ScreenMode::graphics);
    // Sixteen bars of 40 pixels cover all 640 columns; colour 15 ends at 639.
    for (int colour = 0; colour < 16; ++colour) screen.fillBox(colour * 40, 0, colour * 40 + 39, 349, colour);
    // One odd pixel in the last corner shows up a shifted picture: its left neighbour must stay
    // white.
    screen.setPixel(639, 349, 9);
    HeadlessHost host(screen);
    TempDir dir;
    host.saveFrame(dir / "frame.png");

    const RgbImage image = readPng(dir / "frame.png");
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 350);
    for (int colour = 0; colour < 16; ++colour) {
        EXPECT_EQ(image.at(colour * 40 + 20, 100), egaPalette[static_cast<std::size_t>(colour)]) << colour;
    }
    EXPECT_EQ(image.at(639, 349), 0x5555FFu);
    EXPECT_EQ(image.at(638, 349), 0xFFFFFFu);
}

TEST(PngTest, FailuresNameTheFile) {
    TempDir dir;
    Screen screen;
    const auto missing = dir / "no-such-dir" / "frame.png";
    try {
        writePng(screen, missing);
        FAIL() << "wrote into a missing directory";
    } catch (const PlatformFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(missing.string()), std::string::npos) << failure.what();
    }
    // The file exists, so it is the content that fails.
    dir.write("not.png", "plain text, not a picture");
    EXPECT_THROW(readPng(dir / "not.png"), PlatformFailure);
}

}  // namespace
}  // namespace kova
