// SPDX-License-Identifier: Apache-2.0
// One whole session of the real kovashield in a virtual X window, driven by
// real key events, with every file it writes checked byte for byte.
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

// Runs create, encrypt and both kinds of decrypt in a single process, so the table made first
// serves the later steps. Keys reach the program asynchronously, so a file or a pixel is awaited
// between steps. Most contents are compared after exit, against the table the program wrote.
constexpr std::uint32_t lightGrey = 0xAAAAAA;
constexpr std::uint32_t lightBlue = 0x5555FF;

// Gives the same bytes on each call, so later checks can call it again instead of keeping a copy.
std::string sampleText() {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + "\twith a tab and \xC3\xA9\n";
    // The explicit length 4 keeps the zero byte; without it the string would end there and add
    // nothing.
    text += std::string("\x00\x01\xFE\xFF", 4);
    return text;
}

TEST(KovashieldSessionTest, CreateEncryptDecryptToFileAndToScreenThenQuit) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    dir.write("notes.txt", sampleText());
    Xvfb x;
    auto program = x.start(KOVASHIELD_EXE, {}, dir.path());
    const unsigned long window = x.findWindow(*program);
    ASSERT_NE(window, 0u) << program->standardError();
    x.waitForImage(window, [](const RgbImage& i) { return i.at(2, 2) == lightBlue; });

    // Create a table.
    x.sendKeys(window, {"1", "Return"});
    x.typeText(window, "key.tbl");
    x.sendKeys(window, {"Return"});
    // The size is awaited too, since the file can exist before its 256 bytes are written.
    ASSERT_TRUE(waitUntil([&] { return dir.exists("key.tbl") && dir.read("key.tbl").size() == 256; }));

    // Encrypt, keeping the original.
    x.sendKeys(window, {"3", "Return"});
    // The file on disk is notes.txt, so the name must be found whatever its case.
    x.typeText(window, "NOTES.TXT");
    x.sendKeys(window, {"Return"});
    x.typeText(window, "notes.qvx");
    x.sendKeys(window, {"Return", "n"});
    ASSERT_TRUE(waitUntil([&] { return dir.exists("notes.qvx"); }));

    // Decrypt into a file.
    x.sendKeys(window, {"4", "Return"});
    x.typeText(window, "notes.qvx");
    x.sendKeys(window, {"Return", "f"});
    x.typeText(window, "back.txt");
    x.sendKeys(window, {"Return"});
    ASSERT_TRUE(waitUntil(
        [&] { return dir.exists("back.txt") && dir.read("back.txt").size() == sampleText().size(); }));

    // Decrypt onto the screen: the viewer's status line shows in text mode.
    x.sendKeys(window, {"4", "Return"});
    x.typeText(window, "notes.qvx");
    x.sendKeys(window, {"Return", "s"});
    const RgbImage viewer =
        x.waitForImage(window, [](const RgbImage& i) { return i.at(4, i.height - 4) == lightGrey; });
    EXPECT_EQ(viewer.at(4, viewer.height - 4), lightGrey);
    EXPECT_TRUE(dir.exists("KOVAFILE.QVX"));
    x.sendKeys(window, {"End", "h", "Escape"});
    // The menu must be back before the next Escape, or the viewer could take that key.
    x.waitForImage(window, [](const RgbImage& i) { return i.at(2, 2) == lightBlue; });

    x.sendKeys(window, {"Escape"});
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << program->standardError();

    const std::string table = dir.read("key.tbl");
    const std::string secret = dir.read("notes.qvx");
    ASSERT_EQ(secret.size(), sampleText().size() + 20);
    // 8 bytes of mark, 7 of upper-cased table name and 5 spaces make 20.
    EXPECT_EQ(secret.substr(0, 20), "QVX-KOVAKEY.TBL     ");
    const std::string plain = sampleText();
    // Byte c becomes table[c]: the first letter, L, is 76, so secret[20] must equal table[76]. The
    // cast keeps bytes from 0x80 up from becoming negative indexes.
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(secret[20 + i], table[static_cast<std::uint8_t>(plain[i])]) << "byte " << i;
    EXPECT_EQ(dir.read("back.txt"), plain);
    EXPECT_EQ(dir.read("notes.txt"), plain);
    EXPECT_FALSE(dir.exists("KOVAFILE.QVX"));
}

}  // namespace
}  // namespace kova
