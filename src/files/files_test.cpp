// SPDX-License-Identifier: Apache-2.0
// The file layer over drive C: names resolved once beneath the held root,
// with openat2 and with the component-by-component walk older kernels get;
// new files unnamed, with their final mode, until they are complete, and
// with the named temporary that file systems without O_TMPFILE get; a
// source deleted only as it was read.
#include "files/files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "files/system_calls.h"
#include "testing/as_user.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

unsigned modeOf(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each way of resolving and of making new files.
struct Mode {
    const char* label;
    bool walk;   // the walk of kernels before openat2
    bool named;  // named temporaries instead of unnamed files
};

class FilesTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        forceResolveFallback(GetParam().walk);
        forceNamedTemporaries(GetParam().named);
        drive.write("Data/File.txt", "inside");
        outside.write("secret.txt", "outside");
        fs::create_directory_symlink("Data", drive / "InLink");
        fs::create_directory_symlink(outside.path(), drive / "OutLink");
        fs::create_symlink("Data/File.txt", drive / "FileLink");
        fs::create_symlink(outside / "secret.txt", drive / "OutFile");
        fs::create_directory_symlink("../..", drive / "Data/UpUp");
        fs::create_symlink(drive.path() / "Data", drive / "AbsoluteIn");
    }
    void TearDown() override {
        forceResolveFallback(false);
        forceNamedTemporaries(false);
    }

    TempDir outside;
    TempDir drive;
};

TEST_P(FilesTest, NamesResolveBeneathTheRootOnly) {
    Files files(drive.path());
    struct Case {
        const char* spec;
        const char* found;  // "" for nothing
    };
    for (const Case c : {Case{"DATA\\FILE.TXT", "File.txt"}, Case{"INLINK\\FILE.TXT", "File.txt"},
                         Case{"FILELINK", "FileLink"}, Case{"ABSOLUTEIN\\FILE.TXT", "File.txt"},
                         Case{"OUTLINK\\SECRET.TXT", ""}, Case{"OUTFILE", ""}, Case{"DATA\\UPUP\\X", ""},
                         Case{"..\\X", ""}}) {
        EXPECT_EQ(files.findFirstFile(c.spec), c.found) << c.spec;
    }
    EXPECT_FALSE(files.hostPath("OUTLINK\\NEW.TXT"));
    EXPECT_THROW(files.openReplacement("OUTLINK\\NEW.TXT", 2), PlatformFailure);
    EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
}

// The kernel's half: a path of real names opens only while every one of
// them is still a real directory beneath the root.
TEST_P(FilesTest, OpenBeneathRefusesEveryLinkAndEveryWayUp) {
    const Descriptor root(::open(drive.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    SystemCalls calls;
    const Descriptor file(openBeneath(calls, drive.path(), root.get(), "Data/File.txt", O_RDONLY));
    EXPECT_TRUE(file);
    for (const char* path :
         {"InLink/File.txt", "OutLink/secret.txt", "FileLink", "OutFile", "../x", "Data/../Data/File.txt"}) {
        const Descriptor refused(openBeneath(calls, drive.path(), root.get(), path, O_RDONLY));
        EXPECT_FALSE(refused) << path;
    }
}

// Once opened, a file's directory is the one held: swapping the directory
// for a link out of the drive moves nothing there.
TEST_P(FilesTest, WorkStaysInTheDirectoryThatWasResolved) {
    drive.write("sub/plain.txt", "plain");
    outside.write("plain.txt", "outside's own");
    Files files(drive.path());
    files.openForReading("SUB\\PLAIN.TXT", 1);
    files.openReplacement("SUB\\PLAIN.KOV", 2);
    fs::rename(drive / "sub", drive / "moved");
    fs::create_directory_symlink(outside.path(), drive / "sub");
    files.writeBytes(2, bytesOf("encrypted"));
    files.closeFile(1);
    files.commitFile(2, true);
    EXPECT_EQ(files.deleteReadFile(1), SourceDeletion::deleted);
    EXPECT_THAT(namesIn(drive / "moved"), ElementsAre("PLAIN.KOV"));
    EXPECT_THAT(namesIn(outside.path()), ElementsAre("plain.txt", "secret.txt"));
    EXPECT_EQ(outside.read("plain.txt"), "outside's own");
}

TEST_P(FilesTest, NewFilesHaveNoNameUntilCompleteAndTheirFinalModeFromTheStart) {
    drive.write("old.txt", "old");
    ::chmod((drive / "old.txt").c_str(), 0640);
    const mode_t mask = ::umask(022);
    Files files(drive.path());
    struct Case {
        const char* spec;
        unsigned newMode;
        unsigned expected;
    };
    for (const Case c : {Case{"NEW.KOV", 0666, 0644}, Case{"PLAIN.OUT", Files::privateMode, 0600},
                         Case{"OLD.TXT", Files::privateMode, 0640}}) {
        const std::size_t before = namesIn(drive.path()).size();
        files.openReplacement(c.spec, 2, c.newMode);
        files.writeBytes(2, bytesOf("new bytes"));
        // Named temporaries are the one kind visible early: already final.
        for (const auto& name : namesIn(drive.path())) {
            if (name.ends_with(".tmp")) {
                EXPECT_EQ(modeOf(drive / name), c.expected) << c.spec;
            }
        }
        EXPECT_EQ(namesIn(drive.path()).size(), before + (GetParam().named ? 1 : 0)) << c.spec;
        files.commitFile(2, false);
        const auto host = *files.hostPath(c.spec);
        EXPECT_EQ(readWholeFile(host), "new bytes") << c.spec;
        EXPECT_EQ(modeOf(host), c.expected) << c.spec;
    }
    // An unfinished one leaves nothing.
    files.openReplacement("GONE.KOV", 2);
    files.writeBytes(2, bytesOf("half"));
    files.closeFile(2);
    EXPECT_FALSE(fs::exists(drive / "GONE.KOV"));
    for (const auto& name : namesIn(drive.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    ::umask(mask);
}

// The calls of a kind the file layer makes, in order: "sync", "rename"...
class CallOrder final : public FaultInjector {
public:
    int before(Call call, const std::filesystem::path&) override {
        calls.emplace_back(callName(call));
        return 0;
    }
    std::vector<std::string> calls;
};

// A file that takes another's place is on the disk before it has the name,
// even where the caller asked for no sync; a new name is written out as
// cat's output is.
TEST_P(FilesTest, AReplacementIsWrittenOutBeforeItTakesTheName) {
    drive.write("old.txt", "old");
    Files files(drive.path());
    for (const char* spec : {"OLD.TXT", "NEW.TXT"}) {
        CallOrder order;
        files.setFaultInjector(&order);
        files.openReplacement(spec, 2);
        files.writeBytes(2, bytesOf("new bytes"));
        files.commitFile(2, false);
        files.setFaultInjector(nullptr);
        const auto sync = std::find(order.calls.begin(), order.calls.end(), "sync");
        if (std::string_view(spec) == "OLD.TXT") {
            EXPECT_LT(sync - order.calls.begin(),
                      std::find(order.calls.begin(), order.calls.end(), "rename") - order.calls.begin());
        } else {
            EXPECT_EQ(sync, order.calls.end());
        }
        EXPECT_EQ(readWholeFile(*files.hostPath(spec)), "new bytes") << spec;
    }
}

// A file that appears at a free name while the new one is made is not the
// user's to lose; one they agreed to replace is replaced.
TEST_P(FilesTest, AFileThatAppearsAtAFreeNameIsNeverReplaced) {
    Files files(drive.path());
    files.openReplacement("NEW.KOV", 2);
    files.writeBytes(2, bytesOf("encrypted"));
    drive.write("NEW.KOV", "precious");
    EXPECT_THROW(files.commitFile(2, false), NameTaken);
    EXPECT_EQ(drive.read("NEW.KOV"), "precious");
    for (const auto& name : namesIn(drive.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_P(FilesTest, ASourceIsDeletedOnlyAsItWasRead) {
    Files files(drive.path());
    struct Case {
        const char* label;
        void (*change)(const TempDir&);
        SourceDeletion result;
    };
    const auto deleted = SourceDeletion::deleted, changed = SourceDeletion::changed;
    const Case cases[] = {
        {"unchanged", [](const TempDir&) {}, deleted},
        // Deleting one name would leave the plaintext under the other.
        {"hard-linked", [](const TempDir& d) { fs::create_hard_link(d / "src.txt", d / "other.txt"); },
         SourceDeletion::otherNames},
        {"saved over by rename",
         [](const TempDir& d) {
             d.write("new", "new version");
             fs::rename(d / "new", d / "src.txt");
         },
         changed},
        {"appended to",
         [](const TempDir& d) {
             const int fd = ::open((d / "src.txt").c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "+", 1), 1);
             ::close(fd);
         },
         changed},
        {"cut short", [](const TempDir& d) { fs::resize_file(d / "src.txt", 2); }, changed},
    };
    for (const Case& c : cases) {
        drive.write("src.txt", "the source");
        files.openForReading("SRC.TXT", 1);
        files.closeFile(1);
        c.change(drive);
        EXPECT_EQ(files.deleteReadFile(1), c.result) << c.label;
        EXPECT_EQ(fs::exists(drive / "src.txt"), c.result != deleted) << c.label;
        fs::remove(drive / "other.txt");
    }
}

// A link is a way to find a file to read, never one to delete it: named
// through a link, the file is read and both stay.
TEST_P(FilesTest, ASourceNamedThroughALinkIsNotDeleted) {
    Files files(drive.path());
    files.openForReading("FILELINK", 1);
    files.closeFile(1);
    EXPECT_EQ(files.deleteReadFile(1), SourceDeletion::throughLink);
    EXPECT_EQ(drive.read("Data/File.txt"), "inside");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(drive / "FileLink")));
}

// What a name resolved to when it was given is what the work opens: a link
// or another file put at the entry since is refused, with nothing done.
TEST_P(FilesTest, TheWorkRefusesAnEntryThatNoLongerHoldsWhatWasNamed) {
    struct Case {
        const char* label;
        void (*change)(const TempDir&);
    };
    const Case cases[] = {
        {"swapped for a link",
         [](const TempDir& d) {
             fs::rename(d / "letter.txt", d / "Data/moved.txt");
             fs::create_symlink("Data/File.txt", d / "letter.txt");
         }},
        {"saved over by rename",
         [](const TempDir& d) {
             d.write("new", "new version");
             fs::rename(d / "new", d / "letter.txt");
         }},
        {"a directory now",
         [](const TempDir& d) {
             fs::remove(d / "letter.txt");
             fs::create_directory(d / "letter.txt");
         }},
    };
    for (const Case& c : cases) {
        drive.write("letter.txt", "the letter");
        drive.write("out.kov", "old output");
        Files files(drive.path());
        const Location source = *files.locate("LETTER.TXT");
        const Location target = *files.locate("OUT.KOV");
        c.change(drive);
        EXPECT_THROW(files.openForReading(source, 1), NameChanged) << c.label;
        // The target too: replaced only while it holds what was agreed to.
        files.openReplacement(target, 2, 0666, true);
        drive.write("new", "saved meanwhile");
        fs::rename(drive / "new", drive / "out.kov");
        files.writeBytes(2, bytesOf("encrypted"));
        EXPECT_THROW(files.commitFile(2, false), NameChanged) << c.label;
        EXPECT_EQ(drive.read("out.kov"), "saved meanwhile") << c.label;
        EXPECT_EQ(drive.read("Data/File.txt"), "inside") << c.label;
        fs::remove_all(drive / "letter.txt");
        fs::remove(drive / "Data/moved.txt");
        for (const auto& name : namesIn(drive.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

// A target that is a link is replaced as the link itself; the file it led
// to keeps its bytes.
TEST_P(FilesTest, ATargetThatIsALinkIsReplacedNotWrittenThrough) {
    Files files(drive.path());
    files.openReplacement("FILELINK", 2, 0666, true);
    files.writeBytes(2, bytesOf("new bytes"));
    files.commitFile(2, false);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(drive / "FileLink")));
    EXPECT_EQ(drive.read("FileLink"), "new bytes");
    EXPECT_EQ(drive.read("Data/File.txt"), "inside");
}

// Only the file made goes under its name: a link or another file put in
// its place stays, and so does what a link leads to.
TEST_P(FilesTest, AMadeFileIsDeletedOnlyWhileItsEntryHoldsIt) {
    Files files(drive.path());
    for (const bool swapped : {false, true}) {
        files.openNewPrivate("KOVAFILE.QVX", 2);
        const FileIdentity made = files.fileIdentity(2);
        files.commitFile(2, false);
        const Location where = *files.locate("KOVAFILE.QVX");
        if (swapped) {
            fs::rename(drive / "KOVAFILE.QVX", drive / "Data/moved.qvx");
            fs::create_symlink("Data/File.txt", drive / "KOVAFILE.QVX");
        }
        EXPECT_EQ(files.deleteMadeFile(where, made), !swapped);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(drive / "KOVAFILE.QVX")), swapped);
        EXPECT_EQ(drive.read("Data/File.txt"), "inside");
    }
}

// An access list in the form the kernel keeps: the owner rw-, one named
// user shut out, the group r--, the mask r--, others nothing.
std::string accessListShuttingOut(uid_t user) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    put(2, 4);
    const struct {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 0, user}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

std::string accessListOf(const fs::path& file) {
    std::string value(512, '\0');
    const ssize_t size = ::lgetxattr(file.c_str(), "system.posix_acl_access", value.data(), value.size());
    value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return value;
}

// A replacement shuts out whom the old file shut out: it keeps the old
// file's group and access list, or, where the user cannot give it the
// group, it is the owner's alone and says so.
TEST(FilesAsAUser, AReplacementKeepsTheOldFilesGroupAndAccessListOrIsOwnerOnly) {
    constexpr uid_t user = 4242;
    constexpr gid_t own = 4242, secret = 4300, notMine = 4301;
    TempDir drive;
    ASSERT_EQ(::chown(drive.path().c_str(), user, own), 0);
    const std::string acl = accessListShuttingOut(12345);
    struct Case {
        const char* name;
        gid_t group;
        bool withAcl;
        unsigned mode;  // the replacement's
        bool ownerOnly;
    };
    for (const Case c :
         {Case{"GROUP.TXT", secret, false, 0640, false}, Case{"ACL.TXT", secret, true, 0640, false},
          Case{"FOREIGN.TXT", notMine, false, 0600, true}}) {
        drive.write(c.name, "old plaintext");
        const fs::path old = drive / c.name;
        ASSERT_EQ(::chown(old.c_str(), user, c.group), 0);
        ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
        if (c.withAcl && ::lsetxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the file system keeps no access lists";
        const std::string failure = asUser(user, own, {own, secret}, [&]() -> std::string {
            Files files(drive.path());
            files.openReplacement(c.name, 2, Files::privateMode);
            files.writeBytes(2, bytesOf("new plaintext"));
            files.commitFile(2, false);
            if (files.madeOwnerOnly(2) != c.ownerOnly) return "owner-only was not reported as it was";
            return "";
        });
        EXPECT_EQ(failure, "") << c.name;
        struct stat now {};
        ASSERT_EQ(::lstat(old.c_str(), &now), 0);
        EXPECT_EQ(drive.read(c.name), "new plaintext") << c.name;
        EXPECT_EQ(now.st_mode & 07777, c.mode) << c.name;
        if (!c.ownerOnly) {
            EXPECT_EQ(now.st_gid, c.group) << c.name;
        }
        EXPECT_EQ(accessListOf(old), c.withAcl ? acl : "") << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, FilesTest,
                         ::testing::Values(Mode{"Openat2AndUnnamedFiles", false, false},
                                           Mode{"WalkAndNamedTemporaries", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kova
