// SPDX-License-Identifier: Apache-2.0
// What the executable itself says before the window matters: its arguments
// and a missing font.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

TEST(KovashieldMainTest, UnknownArgumentsGetOneUsageLineAndStatus2) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-x"}, {"a.kov", "b.kov"}, {"--help", "--verbose"}, {"--version", "-"}}) {
        const RunResult run = runProgram(KOVASHIELD_EXE, arguments, {{}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
        EXPECT_EQ(run.status, 2) << arguments.back();
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
        EXPECT_NE(run.error.find("Usage: kovashield [--help] [--version] [FILE]"), std::string::npos)
            << run.error;
        EXPECT_NE(run.error.find(arguments.back()), std::string::npos) << run.error;
    }
    // A FILE that names no file in an existing directory is refused before
    // any window opens.
    TempDir dir;
    for (const std::string& file :
         {(dir / "missing" / "letter.kov").string(), dir.path().string() + "/", std::string("..")}) {
        const RunResult run = runProgram(KOVASHIELD_EXE, {file}, {{}, {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
        EXPECT_EQ(run.status, 2) << file;
        EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
        EXPECT_NE(run.error.find(file), std::string::npos) << run.error;
    }
    EXPECT_EQ(runProgram(KOVASHIELD_EXE, {"--help"}).status, 0);
    EXPECT_EQ(runProgram(KOVASHIELD_EXE, {"--version"}).status, 0);
}

// A copy of the program with no font beside it still runs, and says on
// stderr where it looked.
TEST(KovashieldSessionTest, MissingFontIsNamedOnStandardError) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir prefix;
    TempDir home;
    fs::create_directories(prefix / "bin");
    fs::copy_file(KOVASHIELD_EXE, prefix / "bin" / "kovashield");
    Xvfb x;
    auto program = x.start(prefix / "bin" / "kovashield", {}, home.path());
    const unsigned long window = x.findWindow(*program);
    ASSERT_NE(window, 0u) << program->standardError();
    // Keys sent before the first frame may reach a window that reads none yet.
    x.waitForImage(window, [](const RgbImage& i) { return i.at(10, 10) == 0x5555FF; });
    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << program->standardError();
    const std::string error = program->standardError();
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find((home / "bc7" / "src" / "helvb.fon").string()), std::string::npos) << error;
    EXPECT_NE(error.find((prefix / "share" / "kovashield" / "helvb.fon").string()), std::string::npos)
        << error;

    // With the font where it belongs, nothing is said. The first window
    // may still be on the server: the second is found by its process.
    fs::create_directories(prefix / "share" / "kovashield");
    fs::copy_file(fs::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon",
                  prefix / "share" / "kovashield" / "helvb.fon");
    auto second = x.start(prefix / "bin" / "kovashield", {}, home.path());
    const unsigned long again = x.findWindow(*second);
    ASSERT_NE(again, 0u) << second->standardError();
    x.waitForImage(again, [](const RgbImage& i) { return i.at(10, 10) == 0x5555FF; });
    x.sendKeys(again, {"Escape"});
    EXPECT_EQ(second->waitForExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(second->standardError(), "");
}

}  // namespace
}  // namespace kova
