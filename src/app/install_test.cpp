// SPDX-License-Identifier: Apache-2.0
// An install into a temporary prefix, moved elsewhere before use: what a
// package or a user's own --prefix gets must work wherever it ends up.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "screen/png.h"
#include "sdl/window_geometry.h"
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

// Whether a 64-bit ELF program names a loader (a PT_INTERP header): a
// program linked static does not.
bool namesALoader(const fs::path& program) {
    const std::string bytes = contentOf(program);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header) return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr entry{};
        const std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * header.e_phentsize;
        if (at + sizeof entry > bytes.size()) return false;
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (entry.p_type == PT_INTERP) return true;
    }
    return false;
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
    std::vector<fs::path> expected = {"bin/kovashield",
                                      "share/kovashield/helvb.fon",
                                      "share/kovashield/FONT-LICENSE",
                                      "share/kovashield/kovashield.magic",
                                      "share/applications/kovashield.desktop",
                                      "share/mime/packages/kovashield.xml",
                                      "share/metainfo/example.kovashield.Kovashield.metainfo.xml"};
    const bool withKova = fs::exists(fs::path(KOVA_BINARY_DIR) / "bin" / "kova");
    if (withKova) {
        expected.emplace_back("bin/kova");
        expected.emplace_back("share/bash-completion/completions/kova");
        // Not /usr: where zsh looks under any other prefix.
        expected.emplace_back("share/zsh/site-functions/_kova");
    }
    expected.emplace_back("share/doc/kovashield/copyright");
    expected.emplace_back("share/doc/kovashield/changelog.Debian.gz");
    for (const fs::path& file : expected) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    if (withKova) {
        TempDir elsewhere;
        ChildOptions options;
        options.workingDirectory = elsewhere.path();
        const RunResult version = runProgram(prefix / "bin/kova", {"--version"}, options);
        EXPECT_EQ(version.status, 0) << version.error;
        EXPECT_NE(version.output.find(KOVA_VERSION), std::string::npos) << version.output;
        // A static kova is what lintian calls a bug unless the package says
        // it is meant; a shared one needs no word.
        const fs::path overrides = prefix / "share/lintian/overrides/kovashield";
        if (namesALoader(prefix / "bin/kova")) {
            EXPECT_FALSE(fs::exists(overrides));
        } else {
            EXPECT_NE(contentOf(overrides).find("\nkovashield: statically-linked-binary [usr/bin/kova]\n"),
                      std::string::npos);
        }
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
        " c kova en; c kova encrypt --ba; c kova table ''; c kova encrypt -t ke; c kova help ch;"
        " c kova table recover --kn";
    ChildOptions options;
    options.workingDirectory = files.path();
    const RunResult run = runProgram(bash, {"--norc", "-c", complete}, options);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.output, "encrypt\n--batch\nnew recover\nkey.tbl\ncheck-table\n--known\n") << run.error;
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
    // %f: a file manager passes the file it opens.
    EXPECT_NE(text.find("\nExec=kovashield %f\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=application/x-kovashield-encrypted;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=kovashield\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTerminal=false\n"), std::string::npos) << text;
}

// Installed as the README says, for /usr/local and as the package does for
// /usr: kova's zsh completion lands in a directory Debian's zsh searches,
// and zsh then completes kova with it.
TEST(InstallPrefixTest, ZshCompletionLandsWhereZshLooksForThePrefix) {
    const fs::path zsh = findOnPath("zsh");
    const fs::path cmake = findOnPath("cmake");
    if (zsh.empty() || cmake.empty()) GTEST_SKIP() << "zsh or cmake is not installed";
    if (!fs::exists(fs::path(KOVA_BINARY_DIR) / "bin" / "kova")) GTEST_SKIP() << "kova is not built";
    const RunResult paths = runProgram(zsh, {"-fc", "print -l $fpath"});
    ASSERT_EQ(paths.status, 0) << paths.error;
    for (const std::string prefix : {"/usr/local", "/usr"}) {
        TempDir staging;
        ChildOptions options;
        options.setEnvironment = {{"DESTDIR", staging.path().string()}};
        const RunResult install = runProgram(cmake, {"--install", KOVA_BINARY_DIR, "--prefix", prefix},
                                             options, std::chrono::seconds(60));
        ASSERT_EQ(install.status, 0) << install.output << install.error;
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(staging.path()))
            if (entry.path().filename() == "_kova") found.push_back(entry.path());
        ASSERT_EQ(found.size(), 1u) << prefix;
        const std::string dir = "/" + found[0].parent_path().lexically_relative(staging.path()).string();
        EXPECT_NE(("\n" + paths.output).find("\n" + dir + "\n"), std::string::npos)
            << dir << " is not in zsh's fpath:\n"
            << paths.output;
        const RunResult loaded =
            runProgram(zsh, {"-fc", "fpath=(" + found[0].parent_path().string() +
                                        " $fpath); autoload -Uz compinit; compinit -u -d " +
                                        (staging / "zcompdump").string() + "; print -r -- $_comps[kova]"});
        EXPECT_EQ(loaded.output, "_kova\n") << loaded.error;
    }
}

TEST_F(InstallTest, EncryptedFileTypeIsKnownBySignatureAndSuffix) {
    const fs::path gio = findOnPath("gio");
    const fs::path update = findOnPath("update-mime-database");
    if (gio.empty() || update.empty()) GTEST_SKIP() << "gio or update-mime-database is not installed";
    ASSERT_EQ(runProgram(update, {(prefix / "share/mime").string()}).status, 0);
    TempDir files;
    const std::string encrypted = "QVX-KOVAKEY.TBL     \x01\x02\x03";
    files.write("letter.bin", encrypted);  // the signature alone
    files.write("LETTER.KOV", "plain");    // the suffix alone
    files.write("other.bin", std::string("QVX-KOVB\0\xff\x01", 11));
    ChildOptions options;
    options.setEnvironment = {{"XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share"},
                              {"XDG_DATA_HOME", (files / "no-home").string()}};
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"letter.bin", "application/x-kovashield-encrypted"},
             {"LETTER.KOV", "application/x-kovashield-encrypted"},
             {"other.bin", "application/octet-stream"}}) {
        const RunResult info =
            runProgram(gio, {"info", "-a", "standard::content-type", (files / name).string()}, options);
        EXPECT_NE(info.output.find("standard::content-type: " + type + "\n"), std::string::npos)
            << name << ": " << info.output << info.error;
    }

    // The file(1) entry for those who add it.
    const fs::path file = findOnPath("file");
    if (file.empty()) return;
    const RunResult described =
        runProgram(file, {"-b", "-m", (prefix / "share/kovashield/kovashield.magic").string(),
                          (files / "letter.bin").string()});
    EXPECT_EQ(described.output, "Kovashield encrypted file, table KEY.TBL\n") << described.error;
}

TEST_F(InstallTest, AppStreamMetadataValidates) {
    const fs::path appstream = findOnPath("appstreamcli");
    if (appstream.empty()) GTEST_SKIP() << "appstreamcli is not installed (appstream)";
    // --no-net: the screenshots' addresses are not fetched.
    const RunResult check = runProgram(
        appstream, {"validate", "--no-net",
                    (prefix / "share/metainfo/example.kovashield.Kovashield.metainfo.xml").string()});
    EXPECT_EQ(check.status, 0) << check.output << check.error;
}

// The uninstall target's script removes what its manifest lists and the
// program's own directories, and nothing else.
TEST_F(InstallTest, UninstallRemovesTheListedFilesOnly) {
    const fs::path cmake = findOnPath("cmake");
    std::string manifest;
    // What the install put down: the shared MIME database beside the
    // package's own definition, and the desktop entries' cache of types,
    // are made afterwards, from all of them.
    const auto madeAfterwards = [&](const fs::path& file) {
        const std::string relative = file.lexically_relative(prefix).string();
        return (relative.starts_with("share/mime/") && !relative.starts_with("share/mime/packages/")) ||
               relative == "share/applications/mimeinfo.cache";
    };
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory() && !madeAfterwards(entry.path())) manifest += entry.path().string() + "\n";
    TempDir work;
    work.write("install_manifest.txt", manifest);
    writeWholeFile(prefix / "share/applications/other.desktop", "[Desktop Entry]\n");
    const RunResult run = runProgram(cmake,
                                     {"-DMANIFEST=" + (work / "install_manifest.txt").string(), "-P",
                                      (fs::path(KOVA_SOURCE_DIR) / "cmake/Uninstall.cmake").string()},
                                     {}, std::chrono::seconds(60));
    ASSERT_EQ(run.status, 0) << run.output << run.error;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory() && !madeAfterwards(entry.path()))
            left.push_back(entry.path().lexically_relative(prefix).string());
    EXPECT_EQ(left, std::vector<std::string>{"share/applications/other.desktop"});
    EXPECT_FALSE(fs::exists(prefix / "share/kovashield"));
    EXPECT_FALSE(fs::exists(prefix / "share/doc/kovashield"));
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

// Whether the condition comes true within ten seconds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A double-click in a file manager, as GIO performs it: the installed type
// and desktop entry start the installed kovashield on the file, which
// shows it decrypted with the table beside it, then the menu.
TEST_F(InstallTest, FileManagerOpensAnEncryptedFileInTheViewer) {
    const fs::path gio = findOnPath("gio");
    if (gio.empty()) GTEST_SKIP() << "gio is not installed (libglib2.0-bin)";
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    if (!fs::exists(prefix / "bin/kova")) GTEST_SKIP() << "kova is not built";
    if (!fs::exists(prefix / "share/applications/mimeinfo.cache"))
        GTEST_SKIP() << "update-desktop-database is not installed (desktop-file-utils)";
    TempDir docs, home;
    docs.write("letter.txt", "Dear Ann,\nthe key is under the mat.\n");
    ChildOptions inDocs;
    inDocs.workingDirectory = docs.path();
    ASSERT_EQ(runProgram(prefix / "bin/kova", {"table", "new", "KEY.TBL"}, inDocs).status, 0);
    ASSERT_EQ(
        runProgram(prefix / "bin/kova", {"encrypt", "-t", "KEY.TBL", "letter.txt", "letter.kov"}, inDocs)
            .status,
        0);
    fs::remove(docs / "letter.txt");

    Xvfb x;
    ChildOptions desktop;
    desktop.workingDirectory = home.path();
    desktop.setEnvironment = {{"PATH", (prefix / "bin").string() + ":" + std::getenv("PATH")},
                              {"HOME", home.path().string()},
                              {"XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/share"},
                              {"XDG_DATA_HOME", (home / "data").string()},
                              {"XDG_CONFIG_HOME", (home / "config").string()}};
    auto open = x.start(gio, {"open", (docs / "letter.kov").string()}, home.path(), desktop);
    EXPECT_EQ(open->waitForExit(std::chrono::seconds(10)), 0) << open->standardError();
    const unsigned long window = x.findWindow("Kovashield 2.0");
    ASSERT_NE(window, 0u) << open->standardError();
    // The viewer shows the display file, made beside the letter.
    ASSERT_TRUE(eventually([&] { return docs.exists("KOVAFILE.QVX"); }));
    EXPECT_EQ(docs.read("KOVAFILE.QVX"), "Dear Ann,\nthe key is under the mat.\n");
    // Text mode: the viewer's lines on black, no light blue screen.
    const auto showsViewer = [](const RgbImage& shot) {
        int lit = 0;
        for (int y = 0; y < shot.height; y += 2)
            for (int x = 0; x < shot.width; x += 2) lit += shot.at(x, y) != 0;
        return !showsBackground(shot) && lit > 1000;
    };
    const RgbImage viewer = x.waitForImage(window, showsViewer);
    EXPECT_TRUE(showsViewer(viewer));
    if (const char* shotDir = std::getenv("KOVA_SHOT_DIR"))
        writePng(viewer, fs::path(shotDir) / "double-click-viewer.png");
    x.sendKeys(window, {"Escape"});
    // Then the menu on the light blue screen; Escape ends the program.
    EXPECT_TRUE(showsBackground(x.waitForImage(window, showsBackground)));
    EXPECT_FALSE(docs.exists("KOVAFILE.QVX"));
    x.sendKeys(window, {"Escape"});
    EXPECT_TRUE(
        eventually([&] { return x.findWindow("Kovashield 2.0", std::chrono::milliseconds(0)) == 0; }));
}

}  // namespace
}  // namespace kova
