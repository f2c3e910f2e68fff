// SPDX-License-Identifier: Apache-2.0
// Names with letters beyond ASCII, typed with real key events into the real
// window: they find the UTF-8 names on disk and make new ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "testing/sanitizer.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

std::string listing(const TempDir& dir) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names += " [" + entry.path().filename().string() + "]";
    return names;
}

// xdotool lends a keycode to a letter the keymap lacks and takes it back
// after the delay, so those letters go one at a time with a longer delay.
void typeName(Xvfb& x, unsigned long window, const std::string& text) {
    const std::pair<const char*, const char*> keysyms[] = {
        {"é", "eacute"}, {"ç", "ccedilla"}, {"ß", "ssharp"}};
    std::string ascii;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ascii += text[i++];
            continue;
        }
        if (!ascii.empty()) x.typeText(window, ascii), ascii.clear();
        bool sent = false;
        for (const auto& [letter, keysym] : keysyms) {
            if (text.compare(i, std::string_view(letter).size(), letter) != 0) continue;
            x.sendKeys(window, {keysym}, std::chrono::milliseconds(400));
            i += std::string_view(letter).size();
            sent = true;
        }
        if (!sent) throw std::invalid_argument("no keysym for " + text.substr(i));
    }
    if (!ascii.empty()) x.typeText(window, ascii);
}

// The program's first frame, then Create with the name clé.tbl typed.
void createAccentedTable(Xvfb& x, ChildProcess& program, const TempDir& dir, unsigned long& window) {
    window = x.findWindow(program);
    ASSERT_NE(window, 0u) << program.standardError();
    x.waitForImage(window, [](const RgbImage& i) { return i.at(2, 2) == 0x5555FF; });
    x.sendKeys(window, {"1", "Return"});
    typeName(x, window, "clé.tbl");
    x.sendKeys(window, {"Return"});
    ASSERT_TRUE(waitUntil([&] { return dir.exists("clé.tbl") && dir.read("clé.tbl").size() == 256; }))
        << listing(dir);
}

TEST(KovashieldSessionTest, AccentedNamesTypedInTheWindow) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    // xdotool types a letter the keymap lacks by mapping it for a moment; a
    // sanitized program reads the event after the mapping is gone.
    if (underSanitizer())
        GTEST_SKIP() << "letters beyond the keymap are typed reliably only without the sanitizer";
    TempDir dir;
    const std::string letter = "Chère Agnès,\nvoici le résumé.\n";
    dir.write("résumé.txt", letter);
    Xvfb x;
    auto program = x.start(KOVASHIELD_EXE, {}, dir.path());
    unsigned long window = 0;
    ASSERT_NO_FATAL_FAILURE(createAccentedTable(x, *program, dir, window));

    // The ASCII letters in another case, the others as on disk.
    x.sendKeys(window, {"3", "Return"});
    typeName(x, window, "RéSUMé.TXT");
    x.sendKeys(window, {"Return"});
    typeName(x, window, "ça.kov");
    x.sendKeys(window, {"Return", "n"});
    ASSERT_TRUE(waitUntil([&] {
        return dir.exists("ça.kov") && dir.read("ça.kov").size() == letter.size() + 20;
    })) << listing(dir);

    x.sendKeys(window, {"4", "Return"});
    typeName(x, window, "ça.kov");
    x.sendKeys(window, {"Return", "f"});
    typeName(x, window, "straße.txt");
    x.sendKeys(window, {"Return"});
    ASSERT_TRUE(waitUntil([&] { return dir.exists("straße.txt") && dir.read("straße.txt") == letter; }))
        << listing(dir);

    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << program->standardError();
    // The header keeps the code page 437 byte of é, as the DOS program stored it.
    EXPECT_EQ(dir.read("ça.kov").substr(0, 20), "QVX-KOVACL\x82.TBL     ");
    const std::string table = dir.read("clé.tbl");
    const std::string secret = dir.read("ça.kov");
    for (std::size_t i = 0; i < letter.size(); ++i)
        ASSERT_EQ(secret[20 + i], table[static_cast<std::uint8_t>(letter[i])]) << "byte " << i;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);  // résumé.txt, clé.tbl, ça.kov, straße.txt: nothing under another name
}

// The window and kova exchange files both ways under a table whose name
// has an accented letter, typed with real keys: both write its name in the
// header as code page 437.
TEST(KovashieldSessionTest, KovaAndTheWindowShareAnAccentedTable) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    if (underSanitizer())
        GTEST_SKIP() << "letters beyond the keymap are typed reliably only without the sanitizer";
    TempDir dir;
    const std::string letter = "Ch\x8are Agn\x8as,\r\nvoici le r\x82sum\x82.\r\n";
    dir.write("lettre.txt", letter);
    Xvfb x;
    auto program = x.start(KOVASHIELD_EXE, {}, dir.path());
    unsigned long window = 0;
    ASSERT_NO_FATAL_FAILURE(createAccentedTable(x, *program, dir, window));
    const std::string table = (dir / "clé.tbl").string();

    // The window encrypts, kova decrypts.
    x.sendKeys(window, {"3", "Return"});
    typeName(x, window, "lettre.txt");
    x.sendKeys(window, {"Return"});
    typeName(x, window, "dé.kov");
    x.sendKeys(window, {"Return", "n"});
    ASSERT_TRUE(waitUntil([&] {
        return dir.exists("dé.kov") && dir.read("dé.kov").size() == letter.size() + 20;
    })) << listing(dir);
    EXPECT_EQ(dir.read("dé.kov").substr(0, 20), "QVX-KOVACL\x82.TBL     ");
    RunResult kova = runProgram(
        KOVA_EXE, {"decrypt", "-t", table, (dir / "dé.kov").string(), (dir / "from-window.txt").string()});
    ASSERT_EQ(kova.status, 0) << kova.error;
    EXPECT_EQ(dir.read("from-window.txt"), letter);

    // kova encrypts, the window decrypts.
    kova = runProgram(KOVA_EXE,
                      {"encrypt", "-t", table, (dir / "lettre.txt").string(), (dir / "kova.kov").string()});
    ASSERT_EQ(kova.status, 0) << kova.error;
    EXPECT_EQ(dir.read("kova.kov"), dir.read("dé.kov"));
    x.sendKeys(window, {"4", "Return"});
    typeName(x, window, "kova.kov");
    x.sendKeys(window, {"Return", "f"});
    typeName(x, window, "retour.txt");
    x.sendKeys(window, {"Return"});
    ASSERT_TRUE(waitUntil([&] { return dir.exists("retour.txt") && dir.read("retour.txt") == letter; }))
        << listing(dir);

    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(5)), 0) << program->standardError();
}

}  // namespace
}  // namespace kova
