// SPDX-License-Identifier: Apache-2.0
// The real kovashield in a virtual X window against the headless program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/run_program.h"
#include "screen/png.h"
#include "sdl/window_geometry.h"
#include "table/translation_table.h"
#include "testing/temp_dir.h"
#include "testing/test_program.h"
#include "testing/xvfb.h"
#include "viewer/list_program.h"

namespace kova {
namespace {

using Frame = std::vector<std::uint8_t>;

// The headless program's screen as each key of the script arrives; with
// files, drive C: holds them and the first is given at start.
std::vector<Frame> headlessFrames(const std::vector<std::string>& keys,
                                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
    TestProgram tp(true);
    registerListProgram(tp.commands);
    for (const auto& [name, bytes] : files) tp.drive.write(name, bytes);
    std::vector<Frame> frames;
    tp.host.onKey([&](const std::string&) {
        frames.emplace_back(tp.screen.pixels(), tp.screen.pixels() + screenWidth * screenHeight);
    });
    tp.host.addKeys(keys);
    mainLoop(tp.program, files.empty() ? "" : "C:\\" + files.front().first);
    return frames;
}

// Pixels of the frame whose colour differs in the window, each read at the
// centre of its enlarged image, where scaling leaves colours exact.
int mismatches(const RgbImage& shot, const Frame& frame) {
    const WindowRect r = letterbox(shot.width, shot.height);
    int count = 0;
    for (int y = 0; y < screenHeight; ++y) {
        // Adding 0.5 aims at the middle of the enlarged pixel. At double height with r.y at 0, row
        // 10 covers window rows 20 and 21 and is read at 21.
        const int wy = r.y + static_cast<int>((y + 0.5) * r.height / screenHeight);
        for (int x = 0; x < screenWidth; ++x) {
            const int wx = r.x + static_cast<int>((x + 0.5) * r.width / screenWidth);
            // The frame holds palette indexes and the shot holds RGB values, so the index goes
            // through the palette first.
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
        // Option n takes 14 rows from 25n + 93: option 1 has rows 118 to 131, and option 2 starts
        // at 143.
        for (int y = 25 * n + 93; y < 25 * n + 93 + 14; ++y)
            for (int x = 223; x < 480; ++x) white = white || frame[y * screenWidth + x] == 15;
        // A second white line turns the result into -1, which counts as found and so stays -1.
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

// Alt+Enter twice gives back the window's picture, also where no window
// manager takes the full-screen request (a bare X server).
TEST(KovashieldStartScreenTest, AltEnterTwiceRestoresThePictureWithoutAWindowManager) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    const std::vector<Frame> frames = headlessFrames({"\x1b"});
    TempDir dir;
    Xvfb x;
    auto program = x.start(KOVASHIELD_EXE, {}, dir.path());
    const unsigned long window = x.findWindow(*program);
    ASSERT_NE(window, 0u) << program->standardError();
    const auto matches = [&](const RgbImage& image) { return mismatches(image, frames[0]) == 0; };
    ASSERT_TRUE(matches(x.waitForImage(window, matches)));
    const char* shotDir = std::getenv("KOVA_SHOT_DIR");
    for (int toggle = 1; toggle <= 2; ++toggle) {
        x.sendKeys(window, {"alt+Return"});
        // Full screen or not, the whole picture shows, letterboxed.
        const RgbImage shot = x.waitForImage(window, matches);
        if (shotDir)
            writePng(shot, std::filesystem::path(shotDir) /
                               ("kovashield-alt-enter-" + std::to_string(toggle) + ".png"));
        EXPECT_EQ(mismatches(shot, frames[0]), 0) << "after Alt+Enter " << toggle;
    }
    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(5)), 0) << program->standardError();
}

// A double-click: kovashield FILE, started elsewhere, shows the file
// decrypted with the table beside it, then the menu; the title names the
// file's directory. A FILE that is a link elsewhere (a shortcut on the
// desktop) is the file it leads to, shown from that file's directory.
TEST(KovashieldStartScreenTest, GivenFileIsShownInTheViewerThenTheMenu) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    const TranslationTable table = drawTable();
    const auto tableBytes = tableFileBytes(table);
    std::string letter = "QVX-KOVAKEY.TBL     ";
    for (const unsigned char c : std::string("Dear Ann,\nthe key is under the mat.\n"))
        letter.push_back(static_cast<char>(table.encodeTable[c]));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"letter.kov", letter}, {"KEY.TBL", std::string(tableBytes.begin(), tableBytes.end())}};
    const std::vector<Frame> frames = headlessFrames({"\x1b", "\x1b"}, files);
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(highlightIn(frames[1]), 1);

    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "by its own name");
        TempDir folder, elsewhere;
        for (const auto& [name, bytes] : files) folder.write(name, bytes);
        Xvfb x;
        std::filesystem::path given = folder / "letter.kov";
        if (throughLink) {
            std::filesystem::create_symlink(given, elsewhere / "shortcut.kov");
            given = elsewhere / "shortcut.kov";
        }
        auto program = x.start(KOVASHIELD_EXE, {given.string()}, elsewhere.path());
        const unsigned long window = x.findWindow(*program);
        ASSERT_NE(window, 0u) << program->standardError();
        const char* home = std::getenv("HOME");
        // Named once drive C: is open, a moment after the window shows.
        const std::string title = windowTitle(folder.path(), home ? home : "") + "\n";
        std::string shownTitle;
        for (int tries = 0; tries < 250 && shownTitle != title; ++tries) {
            if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shownTitle = x.runClient("xdotool", {"getwindowname", std::to_string(window)}).output;
        }
        EXPECT_EQ(shownTitle, title);
        for (int i = 0; i < 2; ++i) {
            const RgbImage shot = x.waitForImage(
                window, [&](const RgbImage& image) { return mismatches(image, frames[i]) == 0; });
            ASSERT_EQ(mismatches(shot, frames[i]), 0) << (i == 0 ? "the viewer" : "the menu after it");
            if (i == 0) {
                EXPECT_TRUE(folder.exists("KOVAFILE.QVX"));
            }
            x.sendKeys(window, {"Escape"});
        }
        EXPECT_EQ(program->waitForExit(std::chrono::seconds(5)), 0) << program->standardError();
        EXPECT_FALSE(folder.exists("KOVAFILE.QVX"));
        EXPECT_FALSE(elsewhere.exists("KOVAFILE.QVX"));
    }
}

}  // namespace
}  // namespace kova
