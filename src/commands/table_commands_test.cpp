// SPDX-License-Identifier: Apache-2.0
#include "commands/table_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/cipher_commands.h"
#include "testing/test_program.h"
#include "testing/typing.h"

namespace kova {
namespace {

// Runs the create and load commands on scripted keystrokes, each test with a TestProgram of its
// own, and checks the table in memory, the header, the files and what was drawn. The parameterised
// suite takes the ways out that leave no table loaded; the tests after it take success,
// replacement and refusal while a table is already in memory. Keys have to be queued before a
// command is called, in the order its prompts and dialogs will read them.
const std::string enter = "\r";
const std::string escape = "\x1b";

// Byte i holds 255 - i, so 0 maps to 255 and 255 to 0, and every value occurs exactly once. That
// makes the 256 bytes a permutation, which is what Load demands of a table.
std::string validTable() {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(255 - i);
    return bytes;
}

enum class Command { create, load };

// One run of one command: keys is the whole script, from the file name to the key that closes a
// dialog. The label becomes part of the test's name, so it must be unique and hold only letters
// and digits.
struct FailureCase {
    const char* label;
    Command command;
    std::vector<std::string> keys;
    const char* dialogLine;  // a line the dialog shows, or "" for none
    int beeps;
};

// Every way out before the file work leaves the table, its name and the
// files as they were.
class TableCommandFailureTest : public ::testing::TestWithParam<FailureCase> {};

// All cases share one drive and start without a table, so the replace question is not asked and
// the first key already goes to the file name prompt.
TEST_P(TableCommandFailureTest, ChangesNothing) {
    const FailureCase& c = GetParam();
    TestProgram t;
    t.drive.write("EXISTS.TBL", "old content");
    // One byte short of the 256 a table needs.
    t.drive.write("SHORT.TBL", std::string(255, 'x'));
    std::string repeated = validTable();
    // Byte 7 held 248 and now holds 247 like byte 8. The length is still right, but 247 occurs
    // twice and 248 not at all, so only a check of the values can refuse this file.
    repeated[7] = repeated[8];
    t.drive.write("REPEAT.TBL", repeated);
    std::filesystem::create_directory(t.drive / "DIR");
    t.host.addKeys(c.keys);

    if (c.command == Command::create) {
        createTableCommand(t.program);
    } else {
        loadTableCommand(t.program);
    }

    EXPECT_FALSE(isTableLoaded(t.program.table));
    EXPECT_EQ(t.program.currentHeader, initialHeader());
    EXPECT_EQ(t.drive.read("EXISTS.TBL"), "old content");
    // No key may be left over: a command that returned before its dialog had been answered would
    // show here.
    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_EQ(t.host.beeps(), c.beeps);
    if (*c.dialogLine) {
        EXPECT_TRUE(drew(t, c.dialogLine)) << c.dialogLine;
    }
    // The overwrite question is followed by a font change in the command itself, so the font is
    // checked after every way out.
    EXPECT_EQ(t.fake()->currentFont(), 2);
}

// The two commands differ on a name ending in a backslash: Create returns silently because the
// name part is empty, while Load goes on to report a file that does not exist. Cases that end in a
// dialog carry one more key in braces to answer it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableCommandFailureTest,
    ::testing::Values(FailureCase{"CreateEscape", Command::create, {"a", escape}, "", 0},
                      FailureCase{"CreateEmpty", Command::create, typed(""), "", 0},
                      FailureCase{"CreateEndsInBackslash", Command::create, typed("DIR\\"), "", 0},
                      FailureCase{"CreateIllegal", Command::create, typed("A*B", {" "}),
                                  "Illegal character detected in filename", 1},
                      FailureCase{"CreateMissingDirectory", Command::create, typed("NODIR\\T.TBL", {" "}),
                                  "Specified path does not exist", 1},
                      FailureCase{"CreateThroughMissingSlashDirectory", Command::create,
                                  typed("NOSUCH/T.TBL", {" "}), "Specified path does not exist", 1},
                      FailureCase{"CreateOverDirectory", Command::create, typed("dir", {" "}),
                                  "The name is a directory or device, not a file.", 1},
                      FailureCase{"CreateOverwriteRefused", Command::create, typed("exists.tbl", {"n"}),
                                  "already exist. Continue? (Y/N):", 1},
                      FailureCase{"LoadEscape", Command::load, {escape}, "", 0},
                      FailureCase{"LoadEmpty", Command::load, typed(""), "", 0},
                      FailureCase{"LoadEndsInBackslash", Command::load, typed("DIR\\", {" "}),
                                  "does not exist. Press any key to continue...", 1},
                      FailureCase{"LoadMissingFile", Command::load, typed("NONE.TBL", {" "}), "NONE.TBL", 1},
                      FailureCase{"LoadMissingDirectory", Command::load, typed("NODIR\\T.TBL", {" "}),
                                  "Specified path does not exist", 1},
                      FailureCase{"LoadTooShort", Command::load, typed("short.tbl", {" "}),
                                  "This file is not a valid translation table.", 1},
                      FailureCase{"LoadRepeatedValue", Command::load, typed("repeat.tbl", {" "}),
                                  "This file is not a valid translation table.", 1}),
    [](const auto& info) { return info.param.label; });

TEST(TableCommandTest, CreateWritesTableAndNamesItAfterTheFile) {
    TestProgram t;
    // Create does not make directories; without this one it would answer that the path does not
    // exist.
    std::filesystem::create_directory(t.drive / "tables");
    t.host.addKeys(typed("c:\\tables\\mytab.tbl"));
    createTableCommand(t.program);

    ASSERT_TRUE(isTableLoaded(t.program.table));
    // The typed name is lower case, but the header holds it in capitals, without its folder and
    // filled with blanks to 12 characters: MYTAB.TBL has 9, so 3 blanks follow.
    EXPECT_EQ(t.program.currentHeader, "QVX-KOVAMYTAB.TBL   ");
    const std::string bytes = t.drive.read("tables/mytab.tbl");
    // Stops the test here on a wrong size, since the loop below indexes all 256 bytes.
    ASSERT_EQ(bytes.size(), 256u);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[k]), t.program.table.encodeTable[k]);
}

// The header names the table by its file's name alone, whichever command
// named it: a file encrypted right after Create decrypts after a Load of the
// same table in a new run.
TEST(TableCommandTest, TableInASubfolderIsNamedAfterItsFileByCreateAndLoad) {
    const std::string spec = "c:\\tables\\mytab.tbl";
    const std::string plain = "a letter\r\n";
    TestProgram first;
    std::filesystem::create_directory(first.drive / "tables");
    first.drive.write("PLAIN.TXT", plain);
    first.host.addKeys(typed(spec));
    createTableCommand(first.program);
    EXPECT_EQ(first.program.currentHeader, "QVX-KOVAMYTAB.TBL   ");
    first.host.addKeys(typed("plain.txt"));
    first.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(first.program);

    // A second program shares no memory with the first, so only the two copied files can carry the
    // table and the encrypted text over.
    TestProgram second;
    second.drive.write("tables/mytab.tbl", first.drive.read("tables/mytab.tbl"));
    second.drive.write("SECRET.QVX", first.drive.read("secret.qvx"));
    second.host.addKeys(typed(spec));
    loadTableCommand(second.program);
    EXPECT_EQ(second.program.currentHeader, "QVX-KOVAMYTAB.TBL   ");
    second.host.addKeys(typed("secret.qvx", {"f"}));
    second.host.addKeys(typed("back.txt"));
    decryptCommand(second.program);
    // The text comes back only if the table loaded from the file undoes the one that Create had in
    // memory when it encrypted.
    EXPECT_EQ(second.drive.read("back.txt"), plain);
    EXPECT_EQ(second.host.keysLeft(), 0u);
}

// The table is written over the front of the existing file, which is not shortened: of 1000 bytes
// the first 256 are replaced and the other 744 stay.
TEST(TableCommandTest, CreateOverLongerFileAfterYesKeepsItsTail) {
    TestProgram t;
    t.drive.write("BIG.TBL", std::string(1000, 'z'));
    t.host.addKeys(typed("big.tbl", {"y"}));
    createTableCommand(t.program);
    const std::string bytes = t.drive.read("BIG.TBL");
    ASSERT_EQ(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(256), std::string(744, 'z'));
    EXPECT_EQ(t.program.currentHeader, "QVX-KOVABIG.TBL     ");
}

TEST(TableCommandTest, LoadReadsTableAndReplacingAskedFirst) {
    TestProgram t;
    t.drive.write("T1.TBL", validTable());
    t.host.addKeys(typed("t1.tbl"));
    loadTableCommand(t.program);
    ASSERT_TRUE(isTableLoaded(t.program.table));
    EXPECT_EQ(t.program.table.encodeTable[0], 255);
    // decodeTable is the inverse of encodeTable: 0 encodes to 255, so 255 must decode to 0.
    EXPECT_EQ(t.program.table.decodeTable[255], 0);
    EXPECT_EQ(t.program.currentHeader, "QVX-KOVAT1.TBL      ");

    // With a table in memory both commands ask; "N" keeps it.
    const auto before = t.program.table.encodeTable;
    for (auto command : {createTableCommand, loadTableCommand}) {
        // Forgets what was drawn so far, so that the warning from Create's turn cannot pass for
        // Load's.
        t.fake()->clear();
        // The x answers neither yes nor no; the n behind it makes the command return before it
        // asks for a file name.
        t.host.addKeys({"x", "n"});
        command(t.program);
        EXPECT_TRUE(drew(t, "W A R N I N G !"));
        EXPECT_EQ(t.program.table.encodeTable, before);
        EXPECT_EQ(t.program.currentHeader, "QVX-KOVAT1.TBL      ");
    }
}

TEST(TableCommandTest, InvalidTableKeepsTheOneInMemory) {
    TestProgram t;
    t.drive.write("T1.TBL", validTable());
    // 300 bytes are enough for a table, but they all have the same value, so the refusal comes
    // from the content and not from the length.
    t.drive.write("BAD.TBL", std::string(300, 'a'));
    t.host.addKeys(typed("t1.tbl"));
    loadTableCommand(t.program);
    const auto before = t.program.table;
    // Agreeing to the replacement comes before the file is even named, so the old table has to
    // survive a yes that is followed by an invalid file.
    t.host.addKeys({"y"});
    t.host.addKeys(typed("bad.tbl", {" "}));
    loadTableCommand(t.program);
    EXPECT_EQ(t.program.table.encodeTable, before.encodeTable);
    EXPECT_EQ(t.program.table.decodeTable, before.decodeTable);
    EXPECT_EQ(t.program.currentHeader, "QVX-KOVAT1.TBL      ");
}

}  // namespace
}  // namespace kova
