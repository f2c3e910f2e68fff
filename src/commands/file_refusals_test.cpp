// SPDX-License-Identifier: Apache-2.0
// What Encrypt, Decrypt and Create do with the files they are given, when
// those files are the key in use, change during the run, or are reached
// through a link; and the mode of every kind of file they make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/failure.h"
#include "cipher/transform.h"
#include "commands/cipher_commands.h"
#include "commands/table_commands.h"
#include "files/files.h"
#include "testing/as_user.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"
#include "testing/test_program.h"
#include "testing/typing.h"
#include "text/text.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

const std::string enter = "\r";

unsigned modeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Another program saving name as editors do: a new file renamed over it.
void saveOver(const TempDir& drive, const std::string& name, const std::string& text) {
    drive.write("NEW", text);
    fs::rename(drive / "NEW", drive / name);
}

// Changes the source once, at the first call of a kind on it: another
// program saving or appending to it while it is encrypted, or saving over it
// just as it is about to be deleted.
class ChangeAtFirst final : public FaultInjector {
public:
    ChangeAtFirst(Call when, std::function<void()> change, std::string name = "PLAIN.TXT")
        : when_(when), change_(std::move(change)), name_(std::move(name)) {}
    int before(Call call, const std::filesystem::path& file) override {
        if (call == when_ && change_ && upperCased(file.filename().string()) == name_) {
            change_();
            change_ = nullptr;
        }
        return 0;
    }

private:
    Call when_;
    std::function<void()> change_;
    std::string name_;
};

struct FileRefusals : ::testing::Test {
    TestProgram t;
    mode_t oldMask = ::umask(022);

    void SetUp() override {
        t.host.addKeys(typed("key.tbl"));
        createTableCommand(t.program);
        ASSERT_TRUE(isTableLoaded(t.program.table));
        t.drive.write("PLAIN.TXT", std::string(5000, 'p'));
        t.fake()->clear();
    }
    void TearDown() override { ::umask(oldMask); }
};

TEST_F(FileRefusals, TheTableFileInUseIsNoTarget) {
    ASSERT_EQ(::link((t.drive / "key.tbl").c_str(), (t.drive / "SAMEKEY.TBL").c_str()), 0);
    const std::string key = t.drive.read("key.tbl");
    for (const char* target : {"key.tbl", "KEY.TBL", "samekey.tbl"}) {
        t.fake()->clear();
        // Refused before any question: the next key is the message's.
        t.host.addKeys(typed("plain.txt"));
        t.host.addKeys(typed(target, {" "}));
        encryptCommand(t.program);
        EXPECT_TRUE(drew(t, "The target is the table file in use.")) << target;
        EXPECT_EQ(t.host.keysLeft(), 0u) << target;
    }
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(t.program);
    t.fake()->clear();
    t.host.addKeys(typed("secret.qvx", {"f"}));
    t.host.addKeys(typed("key.tbl", {" "}));
    decryptCommand(t.program);
    EXPECT_TRUE(drew(t, "The target is the table file in use."));
    EXPECT_EQ(t.drive.read("key.tbl"), key);
}

TEST_F(FileRefusals, ASourceThatChangedDuringTheRunIsKept) {
    using Call = FaultInjector::Call;
    struct Case {
        const char* label;
        Call when;
        std::function<void(TestProgram&)> change;
        bool savedOver;
        // The file that was read is gone, so Y was kept: no message.
        bool readFileDeleted = false;
        // A source that changed length fails the transform itself.
        bool runFails = false;
    };
    const auto savedOver = [](TestProgram& t) { saveOver(t.drive, "PLAIN.TXT", "the new version"); };
    const Case cases[] = {
        {"saved over by rename", Call::read, savedOver, true},
        {"appended to", Call::read,
         [](TestProgram& t) {
             const int fd = ::open((t.drive / "PLAIN.TXT").c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         },
         false, false, true},
        // Between the first check and the move aside: what is moved is
        // the newcomer, which the second check sends back.
        {"saved over as it is moved aside", Call::rename, savedOver, true},
        // After the last check, just before the unlink.
        {"saved over as it is deleted", Call::remove, savedOver, true, true},
    };
    for (const Case& c : cases) {
        t.drive.write("PLAIN.TXT", std::string(5000, 'p'));
        fs::remove(t.drive / "secret.qvx");
        t.fake()->clear();
        ChangeAtFirst injector(c.when, [&] { c.change(t); });
        t.files.setFaultInjector(&injector);
        t.host.addKeys(typed("plain.txt"));
        // A message waits for a key; a deletion or a failure does not.
        const bool messaged = !c.readFileDeleted && !c.runFails;
        t.host.addKeys(messaged ? typed("secret.qvx", {"y", " "}) : typed("secret.qvx", {"y"}));
        if (c.runFails) {
            EXPECT_THROW(encryptCommand(t.program), PlatformFailure) << c.label;
            EXPECT_FALSE(t.drive.exists("SECRET.QVX")) << c.label;
        } else {
            encryptCommand(t.program);
        }
        t.files.setFaultInjector(nullptr);
        EXPECT_EQ(drew(t, "The original changed while it was encrypted;"), messaged) << c.label;
        EXPECT_EQ(drew(t, "it was not deleted."), messaged) << c.label;
        EXPECT_TRUE(t.drive.exists("PLAIN.TXT")) << c.label;
        if (c.savedOver) {
            EXPECT_EQ(t.drive.read("PLAIN.TXT"), "the new version") << c.label;
        }
        for (const auto& entry : fs::directory_iterator(t.drive.path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << c.label << ": left " << entry.path();
        EXPECT_EQ(t.host.keysLeft(), 0u) << c.label;
    }
}

// A file given at start goes the menu's way: one that is no longer the file
// its name resolved to when its header is read is refused with the message,
// and the program goes on.
TEST_F(FileRefusals, AGivenFileThatChangesBeforeItsHeaderIsReadIsRefused) {
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(t.program);
    t.fake()->clear();
    ChangeAtFirst injector(
        FaultInjector::Call::open, [&] { saveOver(t.drive, "secret.qvx", "another program's file"); },
        "SECRET.QVX");
    t.files.setFaultInjector(&injector);
    t.host.addKeys({" "});
    EXPECT_NO_THROW(decryptToScreen(t.program, "secret.qvx", [](const std::string&) { return false; }));
    t.files.setFaultInjector(nullptr);
    EXPECT_TRUE(drew(t, "A file changed after it was named;"));
    EXPECT_EQ(t.drive.read("secret.qvx"), "another program's file");
    EXPECT_FALSE(t.drive.exists("KOVAFILE.QVX"));
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

// What the user agreed to replace is what is replaced: a file another
// program saves over the target while it is encrypted stays, and the new
// file goes.
TEST_F(FileRefusals, ATargetSavedOverDuringTheRunIsNotReplaced) {
    t.drive.write("OLD.QVX", "old output");
    ChangeAtFirst injector(
        FaultInjector::Call::link, [&] { saveOver(t.drive, "OLD.QVX", "another program's file"); },
        "OLD.QVX");
    t.files.setFaultInjector(&injector);
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("old.qvx", {"y", "n", " "}));
    encryptCommand(t.program);
    t.files.setFaultInjector(nullptr);
    EXPECT_TRUE(drew(t, "A file changed after it was named;"));
    EXPECT_EQ(t.drive.read("OLD.QVX"), "another program's file");
    EXPECT_EQ(t.drive.read("PLAIN.TXT"), std::string(5000, 'p'));
    for (const auto& entry : fs::directory_iterator(t.drive.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left " << entry.path();
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

// The user was asked about no file at a free target name, so one that
// another program saves there while the delete question waits stays: the
// run ends with the error instead of replacing it.
TEST_F(FileRefusals, AFileThatTakesAFreeTargetWhileAQuestionWaitsStays) {
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"y"}));
    // The name as it was resolved (as typed, since nothing had it).
    t.host.onKey([&](const std::string& key) {
        if (key == "y") t.drive.write("secret.qvx", "another program's file");
    });
    EXPECT_THROW(encryptCommand(t.program), NameTaken);
    t.host.onKey(nullptr);
    EXPECT_EQ(t.drive.read("secret.qvx"), "another program's file");
    EXPECT_EQ(t.drive.read("PLAIN.TXT"), std::string(5000, 'p'));
}

// Create writes the table over the file the user agreed to give up, and
// only that one: a file saved at its name while the question waits stays,
// and the table in memory is the one before.
TEST_F(FileRefusals, ATableFileSavedOverWhileCreateAsksIsKept) {
    t.drive.write("OLD.TBL", "old table file");
    const TranslationTable before = t.program.table;
    t.host.addKeys({"y"});  // replace the table in memory
    t.host.addKeys(typed("old.tbl", {"y", " "}));
    int asked = 0;
    t.host.onKey([&](const std::string& key) {
        if (key != "y" || ++asked != 2) return;
        t.drive.write("NEWCOMER", "another program's file");
        fs::rename(t.drive / "NEWCOMER", t.drive / "OLD.TBL");
    });
    createTableCommand(t.program);
    t.host.onKey(nullptr);
    EXPECT_EQ(t.drive.read("OLD.TBL"), "another program's file");
    EXPECT_TRUE(drew(t, "A file changed after it was named;"));
    EXPECT_EQ(t.program.table.encodeTable, before.encodeTable);
    EXPECT_EQ(t.program.table.file, before.file);
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

// Load reads the table file its checks found: one saved over it just
// before it is opened is not taken for it, and the table stays.
TEST_F(FileRefusals, ATableFileSavedOverBeforeLoadOpensItIsNotLoaded) {
    const TranslationTable before = t.program.table;
    const std::string other(tableBytes());
    ChangeAtFirst swap(
        FaultInjector::Call::open,
        [&] {
            t.drive.write("NEWCOMER", other);
            fs::rename(t.drive / "NEWCOMER", t.drive / "key.tbl");
        },
        "KEY.TBL");
    t.files.setFaultInjector(&swap);
    t.host.addKeys({"y"});  // replace the table in memory
    t.host.addKeys(typed("key.tbl", {" "}));
    loadTableCommand(t.program);
    t.files.setFaultInjector(nullptr);
    EXPECT_TRUE(drew(t, "A file changed after it was named;"));
    EXPECT_EQ(t.program.table.encodeTable, before.encodeTable);
    EXPECT_EQ(t.program.table.file, before.file);
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

// An old display file the user agreed to replace may be a link to another
// file: the link goes, the file it leads to stays.
TEST_F(FileRefusals, ALinkAtTheDisplayFileNameGoesItself) {
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(t.program);
    t.drive.write("IMPORTANT.DOC", "precious");
    fs::create_symlink("IMPORTANT.DOC", t.drive / "KOVAFILE.QVX");
    CipherOptions options;
    options.target = TargetPolicy::privateFileOverOld;
    EXPECT_EQ(decryptFile(t.files, "secret.qvx", "C:\\KOVAFILE.QVX", t.program.table, t.program.currentHeader,
                          options),
              HeaderCheck::headerAccepted);
    EXPECT_EQ(t.drive.read("IMPORTANT.DOC"), "precious");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.drive / "KOVAFILE.QVX")));
    EXPECT_EQ(t.drive.read("KOVAFILE.QVX"), std::string(5000, 'p'));
    EXPECT_EQ(modeOf(t.drive / "KOVAFILE.QVX"), 0600u);
}

// A link is a way to find a file to read, never one to delete or replace
// what it leads to: a source named through one is encrypted and kept, with
// a message; a target that is one is replaced itself.
TEST_F(FileRefusals, LinksAreFollowedToReadNeverToDeleteOrReplace) {
    fs::create_directory(t.drive / "docs");
    fs::rename(t.drive / "PLAIN.TXT", t.drive / "docs/plain.txt");
    fs::create_symlink("docs/plain.txt", t.drive / "LETTER.TXT");
    t.drive.write("docs/thesis.doc", "the thesis");
    fs::create_symlink("docs/thesis.doc", t.drive / "LETTER.KOV");
    t.host.addKeys(typed("letter.txt"));
    t.host.addKeys(typed("letter.kov", {"y", "y", " "}));
    encryptCommand(t.program);
    EXPECT_TRUE(drew(t, "The original was named through a link;"));
    EXPECT_TRUE(drew(t, "its file was not deleted."));
    EXPECT_EQ(t.drive.read("docs/plain.txt"), std::string(5000, 'p'));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(t.drive / "LETTER.TXT")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.drive / "LETTER.KOV")));
    EXPECT_EQ(t.drive.read("LETTER.KOV").size(), 5020u);
    EXPECT_EQ(t.drive.read("docs/thesis.doc"), "the thesis");
    EXPECT_EQ(t.host.keysLeft(), 0u);

    // Decrypt the same: the link goes, its file stays.
    fs::create_symlink("docs/thesis.doc", t.drive / "PLAIN.OUT");
    t.host.addKeys(typed("letter.kov", {"f"}));
    t.host.addKeys(typed("plain.out", {"y"}));
    decryptCommand(t.program);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.drive / "PLAIN.OUT")));
    EXPECT_EQ(t.drive.read("PLAIN.OUT"), std::string(5000, 'p'));
    EXPECT_EQ(t.drive.read("docs/thesis.doc"), "the thesis");
}

// What a name resolved to when it was typed is what the work is done on:
// whatever another user does to the names while a question waits, no file
// the user did not name is encrypted, deleted or replaced.
TEST_F(FileRefusals, TheWorkIsDoneOnWhatTheNamesResolvedTo) {
    struct Case {
        const char* label;
        const char* source;
        const char* target;
        std::function<void(TestProgram&)> whileAsked;  // at the delete question
        bool refused;                                  // with the message, nothing done
    };
    const auto swapForLink = [](const char* name) {
        return [name](TestProgram& t) {
            fs::rename(t.drive / name, t.drive / "private/moved");
            fs::create_symlink("private/thesis.doc", t.drive / name);
        };
    };
    const Case cases[] = {
        {"source swapped for a link", "mine\\letter.txt", "mine\\letter.kov",
         [](TestProgram& t) {
             fs::rename(t.drive / "mine/letter.txt", t.drive / "private/moved");
             fs::create_symlink("../private/thesis.doc", t.drive / "mine/letter.txt");
         },
         true},
        {"target swapped for a link", "mine\\letter.txt", "old.kov", swapForLink("old.kov"), true},
        {"folder flipped", "mine\\letter.txt", "mine\\letter.kov",
         [](TestProgram& t) {
             ASSERT_EQ(::renameat2(AT_FDCWD, (t.drive / "mine").c_str(), AT_FDCWD,
                                   (t.drive / "other").c_str(), RENAME_EXCHANGE),
                       0);
         },
         false},
        {"another letter case appears", "letter.txt", "letter.kov",
         [](TestProgram& t) { t.drive.write("LETTER.TXT", "someone else's"); }, false},
    };
    for (const Case& c : cases) {
        TestProgram& p = t;
        fs::remove_all(p.drive / "mine");
        fs::remove_all(p.drive / "other");
        fs::remove_all(p.drive / "private");
        for (const char* name : {"letter.txt", "LETTER.TXT", "letter.kov", "old.kov"})
            fs::remove(p.drive / name);
        p.drive.write("mine/letter.txt", "my letter");
        p.drive.write("other/letter.txt", "never named");
        p.drive.write("letter.txt", "my letter");
        p.drive.write("old.kov", "old output");
        p.drive.write("private/thesis.doc", "the thesis");
        p.fake()->clear();
        const bool overwrite = std::string(c.target) == "old.kov";
        p.host.addKeys(typed(c.source));
        std::vector<std::string> answers;
        if (overwrite) answers.push_back("y");
        answers.push_back("y");  // delete the original
        if (c.refused) answers.push_back(" ");
        p.host.addKeys(typed(c.target, answers));
        int asked = 0;
        p.host.onKey([&](const std::string& key) {
            if (key == "y" && ++asked == (overwrite ? 2 : 1)) c.whileAsked(p);
        });
        encryptCommand(p.program);
        p.host.onKey(nullptr);
        EXPECT_EQ(drew(p, "A file changed after it was named;"), c.refused) << c.label;
        EXPECT_EQ(p.drive.read("private/thesis.doc"), "the thesis") << c.label;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p.drive / "private/thesis.doc")) == false) << c.label;
        // The file never named is as it was, wherever it is now.
        const std::string never =
            c.label == std::string("folder flipped") ? "mine/letter.txt" : "other/letter.txt";
        EXPECT_EQ(p.drive.read(never), "never named") << c.label;
        if (c.label == std::string("another letter case appears")) {
            EXPECT_EQ(p.drive.read("LETTER.TXT"), "someone else's") << c.label;
            EXPECT_FALSE(fs::exists(p.drive / "letter.txt")) << c.label;
            EXPECT_EQ(p.drive.read("letter.kov").size(), 29u) << c.label;
        }
        if (c.refused) {
            EXPECT_EQ(p.drive.read("private/moved"),
                      c.target == std::string("old.kov") ? "old output" : "my letter")
                << c.label;
        }
        EXPECT_EQ(p.host.keysLeft(), 0u) << c.label;
    }
}

// The key in use is no source to encrypt (and perhaps delete): a refusal
// before any other question. A source with other names is kept, since
// deleting one of them would leave the plaintext under the rest.
TEST_F(FileRefusals, TheTableInUseAndAHardLinkedSourceAreNotDeleted) {
    const std::string key = t.drive.read("key.tbl");
    t.host.addKeys(typed("key.tbl", {" "}));
    encryptCommand(t.program);
    EXPECT_TRUE(drew(t, "The source is the table file in use."));
    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_EQ(t.drive.read("key.tbl"), key);

    ASSERT_EQ(::link((t.drive / "PLAIN.TXT").c_str(), (t.drive / "COPY.TXT").c_str()), 0);
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"y", " "}));
    encryptCommand(t.program);
    EXPECT_TRUE(drew(t, "The original has other names (hard links);"));
    EXPECT_TRUE(t.drive.exists("PLAIN.TXT"));
    EXPECT_EQ(t.drive.read("secret.qvx").size(), 5020u);
    EXPECT_EQ(t.host.keysLeft(), 0u);
}

// A replacement the user cannot give the old file's group (one they are
// not in) is owner-only, and the window says so.
TEST_F(FileRefusals, AReplacementThatCannotKeepTheGroupIsOwnerOnlyAndSaysSo) {
    constexpr uid_t user = 4242;
    constexpr gid_t notMine = 4301;
    t.drive.write("OLD.QVX", "old");
    ASSERT_EQ(::chown(t.drive.path().c_str(), user, user), 0);
    ASSERT_EQ(::chown((t.drive / "PLAIN.TXT").c_str(), user, user), 0);
    ASSERT_EQ(::chown((t.drive / "OLD.QVX").c_str(), user, notMine), 0);
    ASSERT_EQ(::chmod((t.drive / "OLD.QVX").c_str(), 0640), 0);
    const std::string failure = asUser(user, user, {user}, [&]() -> std::string {
        t.host.addKeys(typed("plain.txt"));
        t.host.addKeys(typed("old.qvx", {"y", "n", " "}));
        encryptCommand(t.program);
        if (!drew(t, "The old file's group or access list could not be kept;")) return "no message";
        if (t.host.keysLeft() != 0) return "keys left";
        return "";
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(modeOf(t.drive / "OLD.QVX"), 0600u);
    EXPECT_EQ(t.drive.read("OLD.QVX").size(), 5020u);
}

// Keys and plaintext are the user's alone from their first byte; other new
// files follow the umask; a file written over keeps its own mode.
TEST_F(FileRefusals, EveryKindOfNewFileHasItsMode) {
    EXPECT_EQ(modeOf(t.drive / "key.tbl"), 0600u) << "a new table";
    t.drive.write("OLD.TBL", std::string(300, 'o'));
    ::chmod((t.drive / "OLD.TBL").c_str(), 0640);
    t.host.addKeys({"y"});
    t.host.addKeys(typed("old.tbl", {"y"}));
    createTableCommand(t.program);
    EXPECT_EQ(modeOf(t.drive / "OLD.TBL"), 0640u) << "a table over an old file";

    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(t.program);
    EXPECT_EQ(modeOf(t.drive / "secret.qvx"), 0644u) << "an encrypted file";

    t.host.addKeys(typed("secret.qvx", {"f"}));
    t.host.addKeys(typed("back.txt"));
    decryptCommand(t.program);
    EXPECT_EQ(modeOf(t.drive / "back.txt"), 0600u) << "a decrypted file";

    t.drive.write("SHARED.TXT", "old");
    ::chmod((t.drive / "SHARED.TXT").c_str(), 0664);
    t.host.addKeys(typed("secret.qvx", {"f"}));
    t.host.addKeys(typed("shared.txt", {"y"}));
    decryptCommand(t.program);
    EXPECT_EQ(modeOf(t.drive / "SHARED.TXT"), 0664u) << "a decrypted file over an old one";
}

}  // namespace
}  // namespace kova
