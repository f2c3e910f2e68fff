// SPDX-License-Identifier: Apache-2.0
// An install into a temporary prefix, moved elsewhere before use: what a
// package or a user's own --prefix gets must work wherever it ends up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/png.h"
#include "platform/sdl/window_geometry.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr std::uint32_t yellow = 0xFFFF55;
constexpr std::uint32_t lightBlue = 0x5555FF;

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstallTest : public testing::Test {
protected:
    // Installs the build tree into a staging prefix, then moves the whole
    // tree: a path baked in at install time would point at nothing.
    void SetUp() override {
        const fs::path cmake = findOnPath("cmake");
        if (cmake.empty()) GTEST_SKIP() << "cmake is not on PATH";
        const fs::path staging = root / "staging";
        const RunResult install =
            runProgram(cmake, {"--install", KOVA_BINARY_DIR, "--prefix", staging.string()}, {},
                       std::chrono::seconds(60));
        ASSERT_EQ(install.status, 0) << install.output << install.error;
        fs::rename(staging, prefix);
        stagingPath = staging.string();
    }

    TempDir root;
    fs::path prefix = root / "moved";
    std::string stagingPath;
};

TEST_F(InstallTest, TreeHoldsProgramFontDesktopEntryIconsAndManualsWithoutItsOwnPath) {
    std::vector<fs::path> expected = {"bin/kovashield", "share/kovashield/helvb.fon",
                                      "share/kovashield/FONT-LICENSE",
                                      "share/applications/kovashield.desktop"};
    const bool withKova = fs::exists(fs::path(KOVA_BINARY_DIR) / "bin" / "kova");
    if (withKova) {
        expected.emplace_back("bin/kova");
        expected.emplace_back("share/bash-completion/completions/kova");
        expected.emplace_back("share/zsh/vendor-completions/_kova");
    }
    expected.emplace_back("share/doc/kovashield/copyright");
    for (const fs::path& file : expected) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    if (withKova) {
        TempDir elsewhere;
        ChildOptions options;
        options.workingDirectory = elsewhere.path();
        const RunResult version = runProgram(prefix / "bin/kova", {"--version"}, options);
        EXPECT_EQ(version.status, 0) << version.error;
        EXPECT_NE(version.output.find(KOVA_VERSION), std::string::npos) << version.output;
    }

    for (const int size : iconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon = prefix / "share/icons/hicolor" / dir / "apps/kovashield.png";
        ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
        const RgbImage image = readPng(icon);
        EXPECT_EQ(image.width, size);
        EXPECT_EQ(image.height, size);
        // The shield's blue face, left of the keyhole, at every size.
        EXPECT_EQ(image.at(size * 11 / 32, size * 11 / 32), 0x0000AAu) << icon;
    }

    const fs::path manuals = fs::path(KOVA_SOURCE_DIR) / "man";
    if (fs::is_directory(manuals)) {
        for (const auto& entry : fs::directory_iterator(manuals)) {
            if (entry.path().extension() != ".1") continue;
            const fs::path installed = prefix / "share/man/man1" / entry.path().filename();
            EXPECT_TRUE(fs::exists(installed) || fs::exists(installed.string() + ".gz")) << installed;
        }
    }

    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(contentOf(entry.path()).find(stagingPath), std::string::npos)
            << entry.path() << " names the prefix it was installed into";
    }
}

// The installed bash completion, driven as bash-completion drives it.
TEST_F(InstallTest, BashCompletesKovasCommandsOptionsAndFiles) {
    const fs::path bash = findOnPath("bash");
    const fs::path framework = "/usr/share/bash-completion/bash_completion";
    if (bash.empty() || !fs::exists(framework)) GTEST_SKIP() << "bash-completion is not installed";
    const fs::path script = prefix / "share/bash-completion/completions/kova";
    ASSERT_TRUE(fs::is_regular_file(script));
    TempDir files;
    std::ofstream(files / "key.tbl") << "";
    const std::string complete =
        "source " + framework.string() + "; source '" + script.string() +
        "'; c() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE};"
        " COMPREPLY=(); _kova kova \"${COMP_WORDS[-1]}\" \"${COMP_WORDS[-2]}\"; echo \"${COMPREPLY[*]}\"; };"
        " c kova en; c kova encrypt --ba; c kova table ''; c kova encrypt -t ke; c kova help ch";
    ChildOptions options;
    options.workingDirectory = files.path();
    const RunResult run = runProgram(bash, {"--norc", "-c", complete}, options);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.output, "encrypt\n--batch\nnew\nkey.tbl\ncheck-table\n") << run.error;
}

TEST_F(InstallTest, DesktopEntryValidatesAndStartsTheProgramByName) {
    const fs::path validator = findOnPath("desktop-file-validate");
    if (validator.empty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    const fs::path entry = prefix / "share/applications/kovashield.desktop";
    const RunResult check = runProgram(validator, {entry.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.error;
    EXPECT_EQ(check.output.find("error"), std::string::npos) << check.output;

    // Found through PATH and the icon theme, never by a path of this install.
    const std::string text = contentOf(entry);
    EXPECT_NE(text.find("\nExec=kovashield\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=kovashield\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTerminal=false\n"), std::string::npos) << text;
}

// Yellow pixels in the window where the banner's "Kovashield  2.0" lies.
int titlePixels(const RgbImage& shot) {
    const WindowRect r = letterbox(shot.width, shot.height);
    int count = 0;
    for (int y = 28; y < 48; ++y)
        for (int x = 240; x < 400; ++x)
            if (shot.at(r.x + (2 * x + 1) * r.width / (2 * screenWidth),
                        r.y + (2 * y + 1) * r.height / (2 * screenHeight)) == yellow)
                ++count;
    return count;
}

bool showsBackground(const RgbImage& shot) {
    return shot.width > 0 && shot.at(shot.width / 2, shot.height * 4 / 5) == lightBlue;
}

// The installed program, started in a directory of its own, as a menu
// entry would start it; the title pixels it shows once the screen is up
// (and, when a title is expected, drawn).
int titlePixelsOfInstalledProgram(const fs::path& prefix, bool expectTitle) {
    Xvfb x;
    TempDir home;
    auto program = x.start(prefix / "bin/kovashield", {}, home.path());
    const unsigned long window = x.findWindow(*program);
    EXPECT_NE(window, 0u) << program->standardError();
    if (window == 0) return -1;
    const RgbImage shot = x.waitForImage(window, [&](const RgbImage& i) {
        return showsBackground(i) && (!expectTitle || titlePixels(i) > 0);
    });
    EXPECT_TRUE(showsBackground(shot));
    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << program->standardError();
    return titlePixels(shot);
}

TEST_F(InstallTest, InstalledProgramFindsItsFontFromAnotherDirectory) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    EXPECT_GT(titlePixelsOfInstalledProgram(prefix, true), 100);

    // Without the installed font the title stays blank: the pixels above
    // came from this prefix, not from the build or source tree.
    fs::remove(prefix / "share/kovashield/helvb.fon");
    EXPECT_EQ(titlePixelsOfInstalledProgram(prefix, false), 0);
}

}  // namespace
}  // namespace kova
