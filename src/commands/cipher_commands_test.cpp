// SPDX-License-Identifier: Apache-2.0
#include "commands/cipher_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "app/main_loop.h"
#include "base/failure.h"
#include "cipher/transform.h"
#include "commands/table_commands.h"
#include "files/abrupt_exit.h"
#include "testing/test_program.h"
#include "testing/typing.h"
#include "ui/shadow_text.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// Drives the encrypt and decrypt commands with keys queued beforehand, then looks at the files on
// the test drive, the text drawn and the keys left. The keys must be queued in the order the
// command asks its questions, and a key count of zero afterwards shows that every expected
// question was reached. Most tests share a fixture with a table in memory, a plain file and a LIST
// program that records what the viewer was given. The two failure suites build their own program
// for each case, because some cases need no table in memory.
const std::string enter = "\r";
const std::string escape = "\x1b";

// A pattern in which misplaced data shows. Since 7 is odd, each full run of 256 bytes holds every
// value once, and i / 256 shifts each run by one: byte 0 is 0 and byte 1 is 7, but byte 256 is
// (1792 + 1) & 0xFF = 1. Two neighbouring blocks of 256 therefore differ, and a swapped or
// repeated one fails the comparison.
std::string allBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// A drive with a table made by Create and a plain file.
struct CipherFixture : ::testing::Test {
    TestProgram t;
    std::string listed;  // what LIST saw in its file
    std::vector<std::string> listArguments;

    // The order matters: the table must be in memory before a test encrypts, and the draws are
    // cleared last so that a test sees only the text of its own commands. A test may register LIST
    // again to replace the viewer set here.
    void SetUp() override {
        // Colour 9 is the background that the wiping test expects to find again.
        t.screen.floodFill(320, 175, 9, 9);
        t.host.addKeys(typed("key.tbl"));
        createTableCommand(t.program);
        ASSERT_TRUE(isTableLoaded(t.program.table));
        t.drive.write("PLAIN.TXT", allBytes(5000));
        t.commands.registerProgram("LIST", [this](Platform& platform, const std::vector<std::string>& args) {
            listArguments = args;
            // Read while the viewer runs, because decryptTo removes the file as soon as the viewer
            // returns.
            listed = readWholeFile(*platform.files.hostPath(args.at(0)));
            struct stat st {};
            ::stat(platform.files.hostPath(args.at(0))->c_str(), &st);
            // The display file is plaintext on the disk, so its owner alone may read or write it.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        });
        t.fake()->clear();
    }

    // Fits only a target that does not exist yet. For an existing one the overwrite question comes
    // first and would take the key meant as the delete answer.
    void encrypt(const std::string& source, const std::string& target,
                 const std::string& deleteAnswer = "n") {
        t.host.addKeys(typed(source));
        t.host.addKeys(typed(target, {deleteAnswer}));
        encryptCommand(t.program);
    }
};

TEST_F(CipherFixture, EncryptThenDecryptToFileIsByteExact) {
    encrypt("plain.txt", "secret.qvx");
    const std::string secret = t.drive.read("secret.qvx");
    // 20 bytes of header and 5000 of body: encryption does not change the length of the data.
    ASSERT_EQ(secret.size(), 5020u);
    // The header is the 8 characters QVX-KOVA and the table's name in capitals, filled with blanks
    // to 12: KEY.TBL has 7, so 5 blanks follow.
    EXPECT_EQ(secret.substr(0, 20), "QVX-KOVAKEY.TBL     ");
    EXPECT_TRUE(t.drive.exists("PLAIN.TXT"));

    t.host.addKeys(typed("secret.qvx", {"f"}));
    t.host.addKeys(typed("back.txt"));
    decryptCommand(t.program);
    EXPECT_EQ(t.drive.read("back.txt"), allBytes(5000));
    EXPECT_TRUE(drew(t, "SECRET.QVX"));  // the transfer box shows names in capitals
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

// The y answer makes encryptCommand sync the target and delete the source if it is unchanged. What
// is checked is the end state: the source is gone and the target has its full length.
TEST_F(CipherFixture, EncryptWithDeleteRemovesSourceOnlyAfterwards) {
    encrypt("plain.txt", "secret.qvx", "y");
    EXPECT_FALSE(t.drive.exists("PLAIN.TXT"));
    EXPECT_EQ(t.drive.read("secret.qvx").size(), 5020u);
}

TEST_F(CipherFixture, NewRunLoadsTheTableAndDecrypts) {
    encrypt("plain.txt", "secret.qvx");
    // A second program with its own drive shares no memory with the first, so the table file and
    // the encrypted file must carry all that decryption needs.
    TestProgram second;
    second.drive.write("KEY.TBL", t.drive.read("key.tbl"));
    second.drive.write("SECRET.QVX", t.drive.read("secret.qvx"));
    second.host.addKeys(typed("KEY.TBL"));
    loadTableCommand(second.program);
    second.host.addKeys(typed("SECRET.QVX", {"F"}));
    second.host.addKeys(typed("OUT.TXT"));
    decryptCommand(second.program);
    EXPECT_EQ(second.drive.read("OUT.TXT"), allBytes(5000));
}

TEST_F(CipherFixture, DecryptToScreenShowsViewerAndRemovesTheFile) {
    encrypt("plain.txt", "secret.qvx");
    // The x and the escape are no answers to the destination question; askDestination keeps
    // polling until it gets the s.
    t.host.addKeys(typed("secret.qvx", {"x", escape, "s"}));
    decryptCommand(t.program);
    EXPECT_EQ(listed, allBytes(5000));
    EXPECT_EQ(listArguments, std::vector<std::string>{"C:\\KOVAFILE.QVX"});
    EXPECT_FALSE(t.drive.exists("KOVAFILE.QVX"));
    // decryptTo switches to text mode for the viewer, so graphics mode here shows that
    // rebuildScreen ran afterwards.
    EXPECT_EQ(t.screen.screenMode(), ScreenMode::graphics);
    EXPECT_TRUE(drew(t, "L o r v a n e   P r o d u c t i o n s"));  // the banner again
}

TEST_F(CipherFixture, DisplayFileIsRemovedWhenTheViewerFails) {
    encrypt("plain.txt", "secret.qvx");
    // The exception skips the explicit display.remove() in decryptTo, so the file has to go while
    // the stack unwinds.
    t.commands.registerProgram("LIST",
                               [](Platform&, const std::vector<std::string>&) { throw QuitRequested{}; });
    t.host.addKeys(typed("secret.qvx", {"s"}));
    EXPECT_THROW(decryptCommand(t.program), QuitRequested);
    EXPECT_FALSE(t.drive.exists("KOVAFILE.QVX"));
}

// Whatever takes the display file's name while the viewer shows (a link to
// another file, another file), leaving the viewer on every way out removes
// only the file that was made: the link, and what it leads to, stay.
TEST_F(CipherFixture, LeavingTheViewerRemovesOnlyTheDisplayFileThatWasMade) {
    encrypt("plain.txt", "secret.qvx");
    enum class Ending { viewerEnds, stopSignal, displayLost };
    for (const Ending ending : {Ending::viewerEnds, Ending::stopSignal, Ending::displayLost}) {
        t.drive.write("private/thesis.doc", "the thesis");
        t.commands.registerProgram("LIST", [&](Platform&, const std::vector<std::string>&) {
            // The made file moves away and a link takes its name. Removal by name alone would
            // delete the link, and removal through the link would destroy the thesis.
            fs::rename(t.drive / "KOVAFILE.QVX", t.drive / "private/moved.qvx");
            fs::create_symlink("private/thesis.doc", t.drive / "KOVAFILE.QVX");
            // The loss of the display removes what is held, then ends.
            if (ending == Ending::displayLost) removeFilesHeldForAbruptExit();
            if (ending == Ending::stopSignal) throw QuitRequested{};
        });
        t.host.addKeys(typed("secret.qvx", {"s"}));
        if (ending == Ending::stopSignal)
            EXPECT_THROW(decryptCommand(t.program), QuitRequested);
        else
            decryptCommand(t.program);
        EXPECT_EQ(t.drive.read("private/thesis.doc"), "the thesis") << static_cast<int>(ending);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.drive / "KOVAFILE.QVX"))) << static_cast<int>(ending);
        // The next round needs the name free: a link left here would bring up a question about the
        // existing target, for which no key is queued.
        fs::remove(t.drive / "KOVAFILE.QVX");
        fs::remove_all(t.drive / "private");
    }
}

TEST_F(CipherFixture, ExistingDisplayFileIsAskedAboutFirst) {
    encrypt("plain.txt", "secret.qvx");
    t.drive.write("KOVAFILE.QVX", "mine");
    t.host.addKeys(typed("secret.qvx", {"s", "n"}));
    decryptCommand(t.program);
    EXPECT_EQ(t.drive.read("KOVAFILE.QVX"), "mine");
    EXPECT_TRUE(listed.empty());

    // The same question answered with y: the old contents are given up, the viewer gets the
    // decrypted text, and the file is removed afterwards like any other display file.
    t.host.addKeys(typed("secret.qvx", {"s", "y"}));
    decryptCommand(t.program);
    EXPECT_EQ(listed, allBytes(5000));
    EXPECT_FALSE(t.drive.exists("KOVAFILE.QVX"));
}

// The name alone does not make a file temporary. Only the screen destination runs the viewer and
// removes its file, so a file the user asked for under this name stays.
TEST_F(CipherFixture, DecryptToFileNamedLikeTheDisplayFileKeepsIt) {
    encrypt("plain.txt", "secret.qvx");
    t.host.addKeys(typed("secret.qvx", {"f"}));
    t.host.addKeys(typed("C:\\KOVAFILE.QVX"));
    decryptCommand(t.program);
    EXPECT_EQ(t.drive.read("KOVAFILE.QVX"), allBytes(5000));
    EXPECT_TRUE(listed.empty());
}

TEST_F(CipherFixture, HeaderRefusalsCreateNoTarget) {
    t.drive.write("NOTKOVA.BIN", "plain bytes, no header at all");
    // The signature is right and the name field is full, OTHER.TBL and 3 blanks making 12, so this
    // file can be refused only for naming another table.
    t.drive.write("OTHER.QVX", "QVX-KOVAOTHER.TBL   body");
    t.drive.write("EXISTS.TXT", "keep me");
    struct Case {
        const char* file;
        const char* line;
    };
    for (const Case c : {Case{"notkova.bin", "This file was not encrypted by KOVA."},
                         Case{"other.qvx", "the table now in memory."}}) {
        t.fake()->clear();
        t.host.addKeys(typed(c.file, {"f"}));
        // The y agrees to the overwrite and the blank dismisses the refusal. The header is checked
        // only after the questions, so even a target given up by the user must keep its contents.
        t.host.addKeys(typed("exists.txt", {"y", " "}));
        decryptCommand(t.program);
        EXPECT_TRUE(drew(t, c.line)) << c.file;
        EXPECT_EQ(t.drive.read("EXISTS.TXT"), "keep me");
        EXPECT_EQ(t.host.keysLeft(), 0u);
    }
}

TEST_F(CipherFixture, SameFileIsRefusedInEveryDisguise) {
    // A hard link has a name of its own but is the same file, so comparing names would miss it;
    // refuseSameFile compares file identities.
    ASSERT_EQ(::link((t.drive / "PLAIN.TXT").c_str(), (t.drive / "LINKED.TXT").c_str()), 0);
    for (const char* target : {"PLAIN.TXT", "plain.txt", "LINKED.TXT", ".\\Plain.Txt"}) {
        t.fake()->clear();
        t.host.addKeys(typed("plain.txt"));
        // One key is enough, since the same-file refusal comes before the overwrite question.
        // Asking first would use up the blank as an answer.
        t.host.addKeys(typed(target, {" "}));
        encryptCommand(t.program);
        EXPECT_TRUE(drew(t, "Source and target are the same file.")) << target;
        EXPECT_EQ(t.drive.read("PLAIN.TXT"), allBytes(5000)) << target;
        EXPECT_EQ(t.host.keysLeft(), 0u);
    }
}

struct EncryptFailure {
    const char* label;
    bool tableLoaded;
    std::vector<std::string> keys;
    const char* dialogLine;
};

class EncryptFailureTest : public ::testing::TestWithParam<EncryptFailure> {};

// Nothing is written before both questions are answered.
TEST_P(EncryptFailureTest, LeavesEveryFileAlone) {
    const EncryptFailure& c = GetParam();
    TestProgram t;
    if (c.tableLoaded) {
        // The creation uses up its own keys here, before those of the case are queued, so a
        // leftover key belongs to the case.
        t.host.addKeys(typed("key.tbl"));
        createTableCommand(t.program);
    }
    t.drive.write("PLAIN.TXT", "plain");
    t.drive.write("TARGET.QVX", "old");
    std::filesystem::create_directory(t.drive / "SUB");
    t.fake()->clear();
    t.host.addKeys(c.keys);
    encryptCommand(t.program);
    EXPECT_EQ(t.drive.read("PLAIN.TXT"), "plain");
    EXPECT_EQ(t.drive.read("TARGET.QVX"), "old");
    EXPECT_EQ(t.host.keysLeft(), 0u);
    if (*c.dialogLine) {
        EXPECT_TRUE(drew(t, c.dialogLine));
    }
    // PLAIN.TXT, TARGET.QVX and SUB make 3 entries, and the table file makes 4 where one was
    // created. One more would mean that the refused command left something behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.drive.path()), {}), c.tableLoaded ? 4 : 3);
}

// The keys run in the order of the questions: the source name, then the target name or the key
// that ends the command there. A closing blank dismisses a message, and cases that end silently or
// with an answered question have none. NoTable queues no name, because askSource looks for the
// table before it asks for one.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncryptFailureTest,
    ::testing::Values(
        EncryptFailure{"NoTable", false, {" "}, "No encryption table is loaded into memory for"},
        EncryptFailure{"EscapeAtSource", true, {escape}, ""},
        EncryptFailure{"EmptySource", true, {enter}, ""},
        EncryptFailure{"MissingSource", true, typed("none.txt", {" "}), "NONE.TXT"},
        EncryptFailure{"IllegalSource", true, typed("a+b", {" "}), "Illegal character detected in filename"},
        EncryptFailure{"EscapeAtTarget", true, typed("plain.txt", {escape}), ""},
        EncryptFailure{"EmptyTarget", true, typed("plain.txt", {enter}), ""},
        EncryptFailure{"MissingTargetDirectory", true, typed("plain.txt", typed("NO\\T.QVX", {" "})),
                       "Specified path does not exist"},
        EncryptFailure{"MissingSlashDirectory", true, typed("plain.txt", typed("NO/T.QVX", {" "})),
                       "Specified path does not exist"},
        EncryptFailure{"TargetIsADirectory", true, typed("plain.txt", typed("sub", {" "})),
                       "The name is a directory or device, not a file."},
        EncryptFailure{"OverwriteRefused", true, typed("plain.txt", typed("target.qvx", {"n"})),
                       "already exist. Continue? (Y/N):"}),
    [](const auto& info) { return info.param.label; });

struct DecryptFailure {
    const char* label;
    bool tableLoaded;
    std::vector<std::string> keys;
    const char* dialogLine;  // "" when the command returns without a word
    // Beeps of the decrypt command alone; those made while the case is set up are subtracted.
    int beeps;
};

class DecryptFailureTest : public ::testing::TestWithParam<DecryptFailure> {};

// A refused decryption writes nothing, runs no viewer and leaves no display
// file; every key of the case is read.
TEST_P(DecryptFailureTest, LeavesEveryFileAlone) {
    const DecryptFailure& c = GetParam();
    TestProgram t;
    t.drive.write("PLAIN.TXT", "plain");
    if (c.tableLoaded) {
        t.host.addKeys(typed("key.tbl"));
        createTableCommand(t.program);
        // A real encrypted file, so that a case naming it passes the header check and can fail
        // only for the reason it tests. The n keeps PLAIN.TXT on the drive.
        t.host.addKeys(typed("plain.txt"));
        t.host.addKeys(typed("secret.qvx", {"n"}));
        encryptCommand(t.program);
    } else {
        t.drive.write("SECRET.QVX", "QVX-KOVAKEY.TBL     body");
    }
    t.drive.write("NOTKOVA.BIN", "plain bytes, no header at all");
    t.drive.write("OTHER.QVX", "QVX-KOVAOTHER.TBL   body");
    t.drive.write("TARGET.TXT", "old");
    // Present in every case, so a case that picks the screen meets the overwrite question before
    // its header is read.
    t.drive.write("KOVAFILE.QVX", "mine");
    std::filesystem::create_directory(t.drive / "SUB");
    bool viewerRan = false;
    t.commands.registerProgram("LIST", [&](Platform&, const std::vector<std::string>&) { viewerRan = true; });
    // Taken after the last file is set up, so any difference afterwards comes from the command
    // under test.
    const Snapshot before = snapshot(t.drive.path());
    const int beepsBefore = t.host.beeps();
    t.fake()->clear();
    t.host.addKeys(c.keys);
    decryptCommand(t.program);
    EXPECT_EQ(snapshot(t.drive.path()), before);
    EXPECT_FALSE(viewerRan);
    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_EQ(t.host.beeps() - beepsBefore, c.beeps);
    if (*c.dialogLine) {
        EXPECT_TRUE(drew(t, c.dialogLine));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecryptFailureTest,
    ::testing::Values(
        DecryptFailure{"NoTable", false, {" "}, "No encryption table is loaded into memory for", 1},
        DecryptFailure{"EscapeAtSource", true, {escape}, "", 0},
        DecryptFailure{"EmptySource", true, {enter}, "", 0},
        DecryptFailure{"MissingSource", true, typed("sub\\none.qvx", {" "}), "SUB\\NONE.QVX", 1},
        DecryptFailure{"IllegalSource", true, typed("a+b", {" "}), "Illegal character detected in filename",
                       1},
        DecryptFailure{"MissingSourceDirectory", true, typed("NO\\S.QVX", {" "}),
                       "Specified path does not exist", 1},
        DecryptFailure{"AbortAfterOtherKeys", true, typed("secret.qvx", {"x", escape, enter, "a"}), "", 0},
        DecryptFailure{"EscapeAtTarget", true, typed("secret.qvx", {"f", escape}), "", 0},
        DecryptFailure{"EmptyTarget", true, typed("secret.qvx", {"F", enter}), "", 0},
        DecryptFailure{"IllegalTarget", true, typed("secret.qvx", typed("fa+b", {" "})),
                       "Illegal character detected in filename", 1},
        DecryptFailure{"MissingTargetDirectory", true,
                       typed("secret.qvx", typed("f"
                                                 "NO\\T.TXT",
                                                 {" "})),
                       "Specified path does not exist", 1},
        DecryptFailure{"TargetIsADirectory", true, typed("secret.qvx", typed("fsub", {" "})),
                       "The name is a directory or device, not a file.", 1},
        DecryptFailure{"TargetIsTheSource", true, typed("secret.qvx", typed("f.\\Secret.Qvx", {" "})),
                       "Source and target are the same file.", 1},
        DecryptFailure{"OverwriteRefused", true, typed("secret.qvx", typed("ftarget.txt", {"n"})),
                       "already exist. Continue? (Y/N):", 1},
        DecryptFailure{"DisplayFileKept", true, typed("secret.qvx", {"s", "n"}),
                       "already exist. Continue? (Y/N):", 1},
        DecryptFailure{"NotEncryptedToFile", true, typed("notkova.bin", typed("fnew.txt", {" "})),
                       "This file was not encrypted by KOVA.", 1},
        DecryptFailure{"NotEncryptedOverExisting", true,
                       typed("notkova.bin", typed("ftarget.txt", {"y", " "})),
                       "This file was not encrypted by KOVA.", 2},
        DecryptFailure{"NotEncryptedToScreen", true, typed("notkova.bin", {"s", "y", " "}),
                       "This file was not encrypted by KOVA.", 2},
        DecryptFailure{"OtherTableToFile", true, typed("other.qvx", typed("fnew.txt", {" "})),
                       "the table now in memory.", 1},
        DecryptFailure{"OtherTableToScreen", true, typed("other.qvx", {"S", "y", " "}),
                       "the table now in memory.", 2}),
    [](const auto& info) { return info.param.label; });

// One step per chunk plus one. Where every draw is seen at once the cell
// shows every step; where the window repaints only now and then it shows "/"
// first, then each character after the one before, and the step count's
// character last.
TEST_F(CipherFixture, SpinnerStepsFollowTheChunks) {
    struct Case {
        std::size_t body;
        std::vector<std::string> spins;
    };
    const std::string turn = "/-\\|";
    // Whether b comes right after a in the turn, wrapping at the end: for the bar at index 3, (3 +
    // 1) % 4 = 0 gives the slash.
    const auto follows = [&](const std::string& a, const std::string& b) {
        return turn[(turn.find(a) + 1) % turn.size()] == b[0];
    };
    // A chunk is 1024 bytes and a part of one counts as a whole: 4096 bytes are 4 chunks and 5
    // steps, 4097 bytes are 5 chunks and 6 steps, and an empty body still takes 1 step.
    for (const Case& c : {Case{0, {"/"}}, Case{1024, {"/", "-"}}, Case{4096, {"/", "-", "\\", "|", "/"}},
                          Case{4097, {"/", "-", "\\", "|", "/", "-"}}}) {
        t.drive.write("BODY.TXT", allBytes(c.body));
        // Left over from the round before, it would make encrypt ask about overwriting, and the n
        // would refuse that.
        std::filesystem::remove(t.drive / "body.qvx");
        encrypt("body.txt", "body.qvx");
        for (const bool every : {true, false}) {
            t.host.setShowsEveryChange(every);
            t.fake()->clear();
            t.host.addKeys(typed("body.qvx", {"f"}));
            t.host.addKeys(typed("body.out", {"y"}));
            // The target must exist in both passes for the queued y to be used. Emptying it also
            // keeps the first pass's result from passing for the second's.
            t.drive.write("BODY.OUT", "");
            decryptCommand(t.program);
            std::vector<std::string> spins;
            // Keeps only text in the spinner's colour at its height, 253, which lies below the
            // transfer box whose bottom is 225. Other text drawn by the command is not counted.
            for (const auto& d : t.fake()->draws())
                if (d.colour == 14 && d.y == 225 + 30 - 2) spins.push_back(d.text);
            if (every) {
                EXPECT_EQ(spins, c.spins) << c.body;
            } else {
                ASSERT_FALSE(spins.empty()) << c.body;
                EXPECT_EQ(spins.front(), "/") << c.body;
                EXPECT_EQ(spins.back(), c.spins.back()) << c.body;
                // The last draw is left out because it jumps to the final step's character,
                // whatever was shown before. With three draws only the first two are compared.
                for (std::size_t i = 1; i + 1 < spins.size(); ++i)
                    EXPECT_TRUE(follows(spins[i - 1], spins[i])) << c.body << " at " << i;
                EXPECT_LE(spins.size(), c.spins.size()) << c.body;
            }
            EXPECT_EQ(t.drive.read("BODY.OUT"), allBytes(c.body));
        }
    }
}

// What the window shows at each repaint while a large file is decrypted: the
// spinner must turn, one character further at every repaint.
TEST(SpinnerTest, TurnsOnceAtEveryRepaintOfALargeTransform) {
    TestProgram t(true);
    startUp(t.program);
    t.host.addKeys(typed("key.tbl"));
    createTableCommand(t.program);
    // The cell as each character leaves it, drawn as the spinner draws it.
    const std::string characters = "/-\\|";
    // Rows 250 to 275 and columns 300 to 340, 26 by 41 pixels, as one string of 1066 characters
    // that can serve as a map key.
    auto cell = [&] {
        std::string pixels;
        for (int y = 225 + 25; y <= 225 + 50; ++y)
            for (int x = 300; x <= 340; ++x) pixels += static_cast<char>(t.screen.pixel(x, y));
        return pixels;
    };
    std::map<std::string, char> known;
    for (const char ch : characters) {
        // Cleared before each character; otherwise pixels of the one before would stay in the
        // picture and it would never match what the spinner leaves.
        t.screen.fillBox(300, 250, 340, 275, 9);
        drawTextAt(t.program.fonts(), 255, 320, std::string(1, ch), 0, 14);
        known[cell()] = ch;
    }
    // Four different pictures, or the lookup could not tell one character from another.
    ASSERT_EQ(known.size(), 4u);
    // Blank again, so that the last character drawn here is not taken for the spinner's first.
    t.screen.fillBox(300, 250, 340, 275, 9);

    // A sparse body reads fast; its bytes do not matter.
    constexpr std::int64_t body = 256 << 20;
    {
        std::ofstream out(t.drive / "BIG.QVX", std::ios::binary);
        // The header of the table in memory is enough for decryptFile to accept the file; the
        // resize below adds the body as zero bytes.
        out << t.program.currentHeader;
    }
    std::filesystem::resize_file(t.drive / "BIG.QVX", 20 + body);
    std::string seen;
    t.host.onRepaint([&] {
        // Counts a repaint only while the transfer box is the current one. The destination
        // question has its bottom at 190, so repaints during it add nothing.
        if (t.program.dialogBox.bottom != 225) return;
        const auto found = known.find(cell());
        // A blank or half-drawn cell matches no known picture and is kept as a question mark,
        // which fails the comparison below.
        seen += found == known.end() ? '?' : found->second;
    });
    t.host.addKeys(typed("big.qvx", {"f"}));
    t.host.addKeys(typed("big.out"));
    decryptCommand(t.program);
    // Both big files go as soon as they are done with, before the checks that can end the test
    // early.
    std::filesystem::remove(t.drive / "BIG.QVX");
    EXPECT_EQ(std::filesystem::file_size(t.drive / "big.out"), static_cast<std::uintmax_t>(body));
    std::filesystem::remove(t.drive / "big.out");

    // At least two full turns; a shorter run would say little about the order.
    ASSERT_GE(seen.size(), 8u) << seen;
    EXPECT_EQ(seen[0], '/') << seen;
    std::string expected;
    // One character further for each repaint, however many steps passed between two of them: the
    // fifth repaint, i = 4, shows the slash again.
    for (std::size_t i = 0; i < seen.size(); ++i) expected += characters[i % 4];
    EXPECT_EQ(seen, expected);
    // Left on screen: the character of the last step.
    const std::int64_t steps = progressSteps(body);
    // 256 MiB are 262144 chunks of 1024 bytes, so 262145 steps, and (262145 - 1) % 4 = 0: the
    // slash must be the one left standing.
    EXPECT_EQ(known[cell()], characters[static_cast<std::size_t>((steps - 1) % 4)]);
}

TEST_F(CipherFixture, OverwriteBoxIsWipedAfterTheAnswer) {
    encrypt("plain.txt", "secret.qvx");
    t.drive.write("EXISTS.TXT", "x");
    t.host.addKeys(typed("secret.qvx", {"f"}));
    // The n ends the command before the transfer box is drawn, so any pixel of another colour
    // below comes from a question's box that was not wiped.
    t.host.addKeys(typed("exists.txt", {"n"}));
    decryptCommand(t.program);
    // Goes over the full width, not just the box, so a border or shadow left outside it is found
    // too.
    for (int y = 119; y < 250; ++y)
        for (int x = 0; x < screenWidth; ++x) ASSERT_EQ(t.screen.pixel(x, y), 9) << x << "," << y;
}

}  // namespace
}  // namespace kova
