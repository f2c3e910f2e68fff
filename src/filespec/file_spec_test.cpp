// SPDX-License-Identifier: Apache-2.0
#include "filespec/file_spec.h"

#include <gtest/gtest.h>

#include <string>

#include "files/files.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// Pads an expected value with blanks to its field's width, so the tables below can leave the
// padding out.
std::string field(std::string value, std::size_t width) {
    value.resize(width, ' ');
    return value;
}

// Each test gets its own temporary drive, filled in SetUp; the parses within one test share the
// drive and the record.
class FileSpecTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive.write("Data/File.txt", "x");
        drive.write("ReadOnly.txt", "r");
        // Without the owner's write bit the file must still count as existing: the parse asks what
        // is there, not whether it may be written.
        fs::permissions(drive / "ReadOnly.txt", fs::perms::owner_read | fs::perms::group_read);
        // Twelve characters fill the name field exactly. The next file's sixteen do not fit, yet
        // it must be found, because the lookup takes the typed text and not the cut field.
        drive.write("ABCDEFGHIJKL", "12");
        drive.write("LongFileName.txt", "16");
        fs::create_directory(drive / "Empty");
        // A folder and a file whose names differ only in case.
        drive.write("Notes/Old.txt", "n");
        drive.write("NOTES", "a file");
    }

    // One record for every parse, as the program has, so each case also
    // shows that nothing of the parse before it is left.
    void parse(std::string_view typed) {
        setSpecText(spec, typed);
        parseFileSpec(spec, files);
    }

    // Declared before files, whose initializer reads the drive's path: members are built in this
    // order.
    TempDir drive;
    Files files{drive.path()};
    FileSpec spec;
};

TEST_F(FileSpecTest, SplitsTypedTexts) {
    struct Case {
        std::string typed;
        std::string drive;
        std::string path;
        std::string name;
        int illegalCount;
    };
    // Expected values stand without padding. An illegal character ends the parse before the split,
    // so those rows expect blank fields and only a count. "  AB" gives 2: trimmed it is two
    // characters long, and the first two of the untrimmed text are both blanks. A slash does not
    // split, so DATA/FILE.TXT is one name of 13 characters, cut to 12. In X:\Y:Z the backward scan
    // meets the second colon before the backslash, so the path stays blank.
    const Case cases[] = {
        {"C:\\DATA\\FILE.TXT", "C:", "\\DATA\\", "FILE.TXT", 0},
        {"c:\\data\\file.txt", "C:", "\\DATA\\", "FILE.TXT", 0},
        {"DATA\\FILE.TXT", "", "DATA\\", "FILE.TXT", 0},
        {"FILE.TXT", "", "", "FILE.TXT", 0},
        {"A:TABLE1", "A:", "", "TABLE1", 0},
        {"\\FILE.TXT", "", "\\", "FILE.TXT", 0},
        {"C:\\A\\B\\C.D", "C:", "\\A\\B\\", "C.D", 0},
        {"C:\\DATA\\", "C:", "\\DATA\\", "", 0},
        {"C:", "C:", "", "", 0},
        {"ABCDEFGH.TXT", "", "", "ABCDEFGH.TXT", 0},
        {"MY FILE.TXT", "", "", "", 1},
        {"A*B?.TXT", "", "", "", 2},
        {"", "", "", "", 0},
        // Beyond the worked examples.
        {"     ", "", "", "", 0},
        {" FILE.TXT", "", "", "", 1},
        {"  AB", "", "", "", 2},
        {"FILE.TXT   ", "", "", "FILE.TXT", 0},
        {"\"|,<>;+", "", "", "", 7},
        {"c:data\\sub\\x", "C:", "DATA\\SUB\\", "X", 0},
        {"DATA/FILE.TXT", "", "", "DATA/FILE.TX", 0},
        {"ABCDEFGHIJKL", "", "", "ABCDEFGHIJKL", 0},
        {"LONGFILENAME.TXT", "", "", "LONGFILENAME", 0},
        {"X:\\Y:Z", "X:", "", "Z", 0},
        {"\xe9t\xe9.txt", "", "", "\xe9T\xe9.TXT", 0},
    };
    for (const auto& c : cases) {
        // Every row runs through the same checks, so a failure needs the typed text to show which
        // row it was.
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        parse(c.typed);
        EXPECT_EQ(spec.drive, field(c.drive, 2));
        EXPECT_EQ(spec.path, field(c.path, 106));
        EXPECT_EQ(spec.name, field(c.name, 12));
        EXPECT_EQ(spec.illegalCount, c.illegalCount);
        // The text keeps its case and its illegal characters; only blanks are added.
        EXPECT_EQ(spec.text, field(c.typed, 128));
    }
}

TEST_F(FileSpecTest, AsksTheFileSystem) {
    struct Case {
        std::string typed;
        bool exists;
        PathStatus pathStatus;
    };
    const Case cases[] = {
        {"DATA\\FILE.TXT", true, pathFound},
        {"C:\\DATA\\FILE.TXT", true, pathFound},
        {"c:data\\File.TXT", true, pathFound},
        {"data\\file.txt", true, pathFound},
        {"DATA\\FILE.TXT   ", true, pathFound},
        {"READONLY.TXT", true, pathFound},
        {"ABCDEFGHIJKL", true, pathFound},
        {"LONGFILENAME.TXT", true, pathFound},
        {"DATA/FILE.TXT", true, pathFound},
        {"DATA/NEW.TXT", false, pathFound},
        {"MISSING/NEW.TXT", false, pathNotFound},
        {"DATA", false, pathFound},
        {"DATA\\", false, pathFound},
        {"EMPTY\\", false, pathFound},
        {"EMPTY\\X.TXT", false, pathFound},
        {"C:", false, pathFound},
        {"", false, pathFound},
        {"MISSING\\X.TXT", false, pathNotFound},
        {"C:\\MISSING\\", false, pathNotFound},
        {"DATA\\FILE.TXT\\", false, pathNotFound},
        {"..\\FILE.TXT", false, pathNotFound},
        {"A:TABLE1", false, pathNotFound},
        {"A:\\DATA\\FILE.TXT", false, pathNotFound},
        {"DATA:FILE.TXT", false, pathNotFound},
        {"C:\\DATA:FILE.TXT", false, pathNotFound},
        {"C:DATA\\FILE.TXT:", false, pathNotFound},
        {" DATA\\FILE.TXT", false, pathFound},
        {"DATA\\FILE.TXT;", false, pathFound},
        {"MISSING\\A+B", false, pathFound},
        // The folder the name is found in is the one its path names.
        {"Notes\\Old.txt", true, pathFound},
        {"Notes\\New.txt", false, pathFound},
        {"NOTES\\Old.txt", false, pathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        parse(c.typed);
        EXPECT_EQ(spec.exists, c.exists);
        EXPECT_EQ(spec.pathStatus, c.pathStatus);
    }
}

}  // namespace
}  // namespace kova
