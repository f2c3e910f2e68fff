// SPDX-License-Identifier: Apache-2.0
// A write-protected file is never replaced, and never deleted as a source,
// by any command, for an ordinary user and for root alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "commands/cipher_commands.h"
#include "commands/table_commands.h"
#include "testing/ordinary_user.h"
#include "testing/test_program.h"
#include "testing/typing.h"

namespace kova {
namespace {

// Runs the create, encrypt and decrypt commands on a test drive that holds a 0444 file, or a link
// to one, and checks what is drawn and what is left there. Each parameter pairs a case with a
// user, and the test body runs the check overload for that case type as that user. A check first
// lets the commands build a table and an encrypted file, then sets the mode and clears the
// drawing, and only then queues the case's keys and runs its command.
struct ProtectionCase {
    const char* label;
    const char* protectedFile;  // made read-only (0444) before the command
    void (*command)(Program&);
    std::vector<std::string> keys;
    const char* line;     // what the refusal or the message says
    const char* newFile;  // what the command writes besides, or ""
};

// GoogleTest calls this to show a parameter in its messages; without it the case would appear as
// raw bytes.
void PrintTo(const ProtectionCase& c, std::ostream* os) { *os << c.label; }

class WriteProtectionTest : public ::testing::TestWithParam<std::tuple<ProtectionCase, Who>> {};

void check(const ProtectionCase& c) {
    TestProgram t;
    t.host.addKeys(typed("key.tbl"));
    createTableCommand(t.program);
    t.drive.write("PLAIN.TXT", "plain");
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(t.program);
    t.drive.write("OLD.TBL", std::string(256, 'o'));
    t.drive.write("TARGET.QVX", "old");
    t.drive.write("TARGET.TXT", "old");
    t.drive.write("KOVAFILE.QVX", "mine");
    const auto file = t.drive / c.protectedFile;
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Taken after the chmod and before the command, so a difference found later is the command's
    // doing.
    Snapshot expected = snapshot(t.drive.path());
    const auto header = t.program.currentHeader;
    const auto table = t.program.table.encodeTable;
    t.fake()->clear();

    t.host.addKeys(c.keys);
    c.command(t.program);

    // A key left over would mean the command ended before it had asked all that the script
    // answers.
    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_TRUE(drew(t, c.line)) << c.line;
    // No question was asked before the refusal.
    EXPECT_FALSE(drew(t, "already exist. Continue? (Y/N):"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type: a regular file's 0100444 becomes 0444.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    Snapshot after = snapshot(t.drive.path());
    // An empty newFile means nothing may be added. Otherwise the new file must exist and is taken
    // out, so the rest can be compared with the earlier snapshot.
    if (*c.newFile) {
        EXPECT_TRUE(after.contains(c.newFile));
        after.erase(c.newFile);
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(t.program.currentHeader, header);
    EXPECT_EQ(t.program.table.encodeTable, table);
}

TEST_P(WriteProtectionTest, FileIsKept) {
    // Not a structured binding: clang 14 cannot capture one.
    const ProtectionCase& c = std::get<0>(GetParam());
    // Root passes the permission bits, so for root the refusal has to come from the command itself
    // and not from a failed open.
    runAs(std::get<1>(GetParam()), [&] { check(c); });
}

constexpr const char* refusal = "The target file is write-protected.";

// Five cases by two users make ten tests. Adjacent literals join, so the first script types
// yold.tbl: y for a question that comes before the name, then the name. In the decrypt scripts f
// is followed by a name, while s takes none and leads to KOVAFILE.QVX. EncryptKeepsSource answers
// y and must still leave PLAIN.TXT in place.
INSTANTIATE_TEST_SUITE_P(
    Commands, WriteProtectionTest,
    ::testing::Combine(
        ::testing::Values(ProtectionCase{"CreateOverTable", "OLD.TBL", createTableCommand,
                                         typed("y"
                                               "old.tbl",
                                               {" "}),
                                         refusal, ""},
                          ProtectionCase{"EncryptOverTarget", "TARGET.QVX", encryptCommand,
                                         typed("plain.txt", typed("target.qvx", {" "})), refusal, ""},
                          ProtectionCase{"DecryptOverTarget", "TARGET.TXT", decryptCommand,
                                         typed("secret.qvx", typed("ftarget.txt", {" "})), refusal, ""},
                          ProtectionCase{"DecryptOverDisplayFile", "KOVAFILE.QVX", decryptCommand,
                                         typed("secret.qvx", {"s", " "}), refusal, ""},
                          ProtectionCase{"EncryptKeepsSource", "PLAIN.TXT", encryptCommand,
                                         typed("plain.txt", typed("new.qvx", {"y", " "})),
                                         "The original is write-protected;", "new.qvx"}),
        ::testing::Values(Who::root, Who::ordinaryUser)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + testNameFor(std::get<1>(info.param));
    });

// A name that is a link to a write-protected file is judged as the link:
// the link is replaced, or kept as a source, and the file it leads to is
// never written, so nothing protected is at stake and nothing is refused.
struct LinkCase {
    const char* label;
    const char* link;  // in the drive, to DOCS/FILE (0444)
    void (*command)(Program&);
    std::vector<std::string> keys;
    const char* line;  // what is drawn on the way
    bool replaced;     // the link is now the command's own file
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class WriteProtectedLinkTest : public ::testing::TestWithParam<std::tuple<LinkCase, Who>> {};

// Takes no snapshot, since these commands are meant to change the drive; it looks at the linked
// file and at the link instead.
void check(const LinkCase& c) {
    namespace fs = std::filesystem;
    TestProgram t;
    t.host.addKeys(typed("key.tbl"));
    createTableCommand(t.program);
    t.drive.write("PLAIN.TXT", "plain");
    t.host.addKeys(typed("plain.txt"));
    t.host.addKeys(typed("secret.qvx", {"n"}));
    encryptCommand(t.program);
    const std::string kept(256, 'k');
    t.drive.write("DOCS/FILE", kept);
    const auto file = t.drive / "DOCS/FILE";
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // A relative target is resolved from the link's own directory, here the drive's root, where
    // DOCS lies.
    fs::create_symlink("DOCS/FILE", t.drive / c.link);
    t.fake()->clear();

    t.host.addKeys(c.keys);
    c.command(t.program);

    EXPECT_EQ(t.host.keysLeft(), 0u);
    EXPECT_FALSE(drew(t, "The target file is write-protected."));
    EXPECT_FALSE(drew(t, "The original is write-protected;"));
    EXPECT_TRUE(drew(t, c.line)) << c.line;
    // Mode 0444 would not stop root from writing through the link, so the contents are compared as
    // well.
    EXPECT_EQ(t.drive.read("DOCS/FILE"), kept);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    // symlink_status does not follow the link, where status would report on DOCS/FILE. A replaced
    // link is a file of its own now, so is_symlink must be false when replaced is true.
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(t.drive / c.link)), !c.replaced);
}

TEST_P(WriteProtectedLinkTest, IsJudgedAsTheLink) {
    const LinkCase& c = std::get<0>(GetParam());
    runAs(std::get<1>(GetParam()), [&] { check(c); });
}

constexpr const char* overwriteQuestion = "already exist. Continue? (Y/N):";

// In EncryptOverLink the y agrees to the replacement and the n keeps PLAIN.TXT. The last case
// answers y too, yet its link must stay, so replaced is false.
INSTANTIATE_TEST_SUITE_P(
    Commands, WriteProtectedLinkTest,
    ::testing::Combine(::testing::Values(LinkCase{"CreateOverLink", "LINK.TBL", createTableCommand,
                                                  typed("y"
                                                        "link.tbl",
                                                        {"y"}),
                                                  overwriteQuestion, true},
                                         LinkCase{"EncryptOverLink", "LINK.QVX", encryptCommand,
                                                  typed("plain.txt", typed("link.qvx", {"y", "n"})),
                                                  overwriteQuestion, true},
                                         LinkCase{"DecryptOverLink", "LINK.TXT", decryptCommand,
                                                  typed("secret.qvx", typed("flink.txt", {"y"})),
                                                  overwriteQuestion, true},
                                         LinkCase{"EncryptKeepsLinkedSource", "LINK.TXT", encryptCommand,
                                                  typed("link.txt", typed("new.qvx", {"y", " "})),
                                                  "The original was named through a link;", false}),
                       ::testing::Values(Who::root, Who::ordinaryUser)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + testNameFor(std::get<1>(info.param));
    });

}  // namespace
}  // namespace kova
