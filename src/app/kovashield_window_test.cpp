// SPDX-License-Identifier: Apache-2.0
// The real kovashield in a virtual X window against the headless program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "platform/png.h"
#include "platform/sdl/window_geometry.h"
#include "testing/temp_dir.h"
#include "testing/test_program.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

using Frame = std::vector<std::uint8_t>;

// The headless program's screen as each key of the script arrives.
std::vector<Frame> headlessFrames(const std::vector<std::string>& keys) {
    TestProgram tp(true);
    std::vector<Frame> frames;
    tp.host.onKey([&](const std::string&) {
        frames.emplace_back(tp.screen.pixels(), tp.screen.pixels() + screenWidth * screenHeight);
    });
    tp.host.addKeys(keys);
    mainLoop(tp.program);
    return frames;
}

// Pixels of the frame whose colour differs in the window, each read at the
// centre of its enlarged image, where scaling leaves colours exact.
int mismatches(const RgbImage& shot, const Frame& frame) {
    const WindowRect r = letterbox(shot.width, shot.height);
    int count = 0;
    for (int y = 0; y < screenHeight; ++y) {
        const int wy = r.y + static_cast<int>((y + 0.5) * r.height / screenHeight);
        for (int x = 0; x < screenWidth; ++x) {
            const int wx = r.x + static_cast<int>((x + 0.5) * r.width / screenWidth);
            if (shot.at(wx, wy) != egaPalette[frame[y * screenWidth + x]]) ++count;
        }
    }
    return count;
}

// The one option line showing bright white glyph pixels, else 0 or -1.
int highlightIn(const Frame& frame) {
    int found = 0;
    for (int n = 1; n <= 5; ++n) {
        bool white = false;
        for (int y = 25 * n + 93; y < 25 * n + 93 + 14; ++y)
            for (int x = 223; x < 480; ++x) white = white || frame[y * screenWidth + x] == 15;
        if (white) found = found ? -1 : n;
    }
    return found;
}

TEST(KovashieldStartScreenTest, MatchesHeadlessFramesAsRealArrowKeysMoveTheHighlight) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string down{'\0', 'P'}, up{'\0', 'H'}, end{'\0', 'O'};
    const std::vector<Frame> frames = headlessFrames({down, down, up, end, "\x1b"});
    ASSERT_EQ(frames.size(), 5u);
    const int highlights[] = {1, 2, 3, 2, 5};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(highlightIn(frames[i]), highlights[i]) << "headless frame " << i;

    TempDir dir;
    Xvfb x;
    auto program = x.start(KOVASHIELD_EXE, {}, dir.path());
    const unsigned long window = x.findWindow(*program);
    ASSERT_NE(window, 0u) << program->standardError();

    const char* shotDir = std::getenv("KOVA_SHOT_DIR");
    const char* realKeys[] = {"Down", "Down", "Up", "End"};
    for (int i = 0; i < 5; ++i) {
        if (i > 0) x.sendKeys(window, {realKeys[i - 1]});
        const RgbImage shot =
            x.waitForImage(window, [&](const RgbImage& image) { return mismatches(image, frames[i]) == 0; });
        const int wrong = mismatches(shot, frames[i]);
        if (shotDir && (i == 0 || wrong))
            writePng(shot,
                     std::filesystem::path(shotDir) / ("kovashield-window-" + std::to_string(i) + ".png"));
        ASSERT_EQ(wrong, 0) << "window differs from the headless frame after " << i << " keys";
        if (i == 0) {
            EXPECT_GT(mismatches(shot, frames[1]), 0) << "the comparison must see the highlight";
        }
    }

    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << program->standardError();
}

}  // namespace
}  // namespace kova
