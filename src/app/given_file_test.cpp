// SPDX-License-Identifier: Apache-2.0
// A file named at start, as a double-click in a file manager names it:
// shown through Decrypt to the screen with the table its header names. And
// the window title that says which directory drive C: is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/main_menu.h"
#include "app/run_program.h"
#include "table/translation_table.h"
#include "testing/test_program.h"
#include "testing/typing.h"

namespace kova {
namespace {

const std::string plaintext = "Dear Ann,\nthe key is under the mat.\n";

std::string tableBytesOf(const TranslationTable& table) {
    const auto bytes = tableFileBytes(table);
    return {bytes.begin(), bytes.end()};
}

std::string encrypted(const TranslationTable& table, const std::string& tableName, const std::string& text) {
    std::string out = std::string(headerSignature) + tableName;
    out.resize(headerSize, ' ');
    for (const unsigned char c : text) out.push_back(static_cast<char>(table.encodeTable[c]));
    return out;
}

struct GivenFileCase {
    const char* label;
    std::string headerName;  // the table name the file's header carries
    std::string tableEntry;  // where the table file lies on drive C:, "" for nowhere
    bool validTable;
    bool encryptedFile;
    const char* shown;  // a line of the dialog shown, nullptr when the file is shown
};

class GivenFileTest : public testing::TestWithParam<GivenFileCase> {};

TEST_P(GivenFileTest, ShowsTheFileOrTheRefusalThenTheMenu) {
    const GivenFileCase& c = GetParam();
    TestProgram t;
    const TranslationTable table = drawTable();
    std::string tableFile = tableBytesOf(table);
    if (!c.validTable) tableFile[7] = tableFile[8];
    if (!c.tableEntry.empty()) {
        std::filesystem::create_directories((t.drive / c.tableEntry).parent_path());
        t.drive.write(c.tableEntry, tableFile);
    }
    const std::string fileBytes = c.encryptedFile ? encrypted(table, c.headerName, plaintext) : plaintext;
    t.drive.write("Letter.kov", fileBytes);

    std::string listed;
    t.commands.registerProgram("LIST", [&](Platform& platform, const std::vector<std::string>& arguments) {
        listed = readWholeFile(*platform.files.hostPath(arguments.at(0)));
    });
    // A key for the dialog, if one comes; then Escape leaves the menu.
    if (c.shown) t.host.addKey(" ");
    t.host.addKey(keyString(Key::escape));
    mainLoop(t.program, "C:\\letter.kov");

    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_EQ(t.drive.read("Letter.kov"), fileBytes);
    EXPECT_FALSE(t.drive.exists("KOVAFILE.QVX"));
    if (c.shown) {
        EXPECT_EQ(listed, "");
        EXPECT_TRUE(drew(t, c.shown));
        EXPECT_FALSE(isTableLoaded(t.program.table));
        EXPECT_EQ(t.program.currentHeader, initialHeader());
    } else {
        EXPECT_EQ(listed, plaintext);
        EXPECT_EQ(t.program.table.encodeTable, table.encodeTable);
        // Encrypt then names the table as Load would have.
        EXPECT_EQ(t.program.currentHeader, "QVX-KOVA" + c.headerName);
    }
    EXPECT_TRUE(drew(t, menuOptionTexts[4]));
}

const char* const noTable = "No encryption table is loaded into memory for";

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenFileTest,
    testing::Values(GivenFileCase{"TableBesideIt", "KEY.TBL     ", "KEY.TBL", true, true, nullptr},
                    // Drive C: names match in either case, as the prompt's do.
                    GivenFileCase{"TableInOtherCase", "KEY.TBL     ", "key.tbl", true, true, nullptr},
                    GivenFileCase{"NoTableThere", "KEY.TBL     ", "", true, true, noTable},
                    GivenFileCase{"TableInASubdirectoryOnly", "KEY.TBL     ", "SUB/KEY.TBL", true, true,
                                  noTable},
                    // A header's name may hold anything; it never leads out of the
                    // directory.
                    GivenFileCase{"NameWithAPath", "SUB\\KEY.TBL ", "SUB/KEY.TBL", true, true, noTable},
                    GivenFileCase{"NameUpwards", "..          ", "", true, true, noTable},
                    GivenFileCase{"BlankName", "            ", "", true, true, noTable},
                    GivenFileCase{"NotAPermutation", "KEY.TBL     ", "KEY.TBL", false, true,
                                  "This file is not a valid translation table."},
                    GivenFileCase{"NotEncrypted", "KEY.TBL     ", "KEY.TBL", true, false,
                                  "This file was not encrypted by KOVA."}),
    [](const testing::TestParamInfo<GivenFileCase>& info) { return std::string(info.param.label); });

TEST(GivenFileMissingTest, GetsDecryptsRefusal) {
    TestProgram t;
    t.host.addKeys({" ", keyString(Key::escape)});
    mainLoop(t.program, "C:\\GONE.KOV");
    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_TRUE(drew(t, "does not exist. Press any key to continue..."));
}

TEST(WindowTitleTest, NamesDriveCsDirectoryShortAndInUtf8) {
    const std::string prefix = "Kovashield 2.0 \u2013 ";
    const std::string longName(100, 'a');
    std::string umlauts;
    for (int i = 0; i < 60; ++i) umlauts += "\u00e4";
    struct Case {
        std::string driveC, home, shown;
    };
    for (const Case& c : std::vector<Case>{
             {"/home/ann/docs", "/home/ann", "~/docs"},
             {"/home/ann", "/home/ann/", "~"},
             {"/home/anna", "/home/ann", "/home/anna"},
             {"/srv/x", "/", "/srv/x"},
             {"/srv/x", "", "/srv/x"},
             // A name that is not UTF-8, or holds a control character,
             // still gives a title the window system takes.
             {"/srv/\xff\x01x", "", "/srv/\ufffd\ufffdx"},
             {"/" + longName, "", "\u2026" + longName.substr(100 - 47)},
             {"/" + umlauts, "", "\u2026" + umlauts.substr(umlauts.size() - 2 * 47)},
         })
        EXPECT_EQ(windowTitle(c.driveC, c.home), prefix + c.shown) << c.driveC;
}

}  // namespace
}  // namespace kova
