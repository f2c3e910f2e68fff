// SPDX-License-Identifier: Apache-2.0
#include "files/dos_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/failure.h"
#include "testing/ordinary_user.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// A drive with mixed-case names, two names that differ only in case, a
// read-only file, a hard link, a FIFO and links that stay inside or lead out;
// resolved with openat2, and with the walk of kernels before it.
class DosDriveTest : public ::testing::TestWithParam<bool> {
protected:
    // dos is built before this runs, on a drive that is still empty. It holds only the root open,
    // so the entries made here are found by later lookups. The test's parameter picks how
    // directories are opened and has to be set before the first lookup.
    void SetUp() override {
        forceResolveFallback(GetParam());
        drive.write("Data/File.txt", "x");
        // "B.txt" sorts before "b.TXT", since 'B' is 0x42 and 'b' is 0x62. A spelling that matches
        // neither exactly, such as "b.txt", therefore finds "B.txt".
        drive.write("b.TXT", "lower first letter");
        drive.write("B.txt", "upper first letter");
        drive.write("ReadOnly.txt", "r");
        fs::permissions(drive / "ReadOnly.txt", fs::perms::owner_read | fs::perms::group_read);
        // Both names share one inode, which is what lets sameFile call them equal though their
        // paths differ.
        fs::create_hard_link(drive / "Data/File.txt", drive / "HardLink.txt");
        fs::create_directory(drive / "Empty");
        // A FIFO exists but is neither a regular file nor a directory, so it separates "not a
        // file" from "not there". Lookups only ask for its status and never open it for reading,
        // which could block.
        ASSERT_EQ(::mkfifo((drive / "Pipe").c_str(), 0600), 0);
        fs::create_directory_symlink("Data", drive / "InLink");
        fs::create_directory_symlink(outside.path(), drive / "OutLink");
        outside.write("secret.txt", "s");
        fs::create_symlink(outside / "secret.txt", drive / "OutFile");
        // The target new.txt is never created, and it would lie outside the drive in any case.
        fs::create_symlink(outside / "new.txt", drive / "Dangling");
        // Link targets are followed along real paths. From Data, ".." pops one component and
        // reaches the root, so Data/Up is usable. "../.." pops again with nothing left, so
        // Data/UpUp names nothing.
        fs::create_directory_symlink("..", drive / "Data/Up");
        fs::create_directory_symlink("../..", drive / "Data/UpUp");
    }

    // The switch is not part of the fixture and would outlive it, so it is put back for the tests
    // that follow.
    void TearDown() override { forceResolveFallback(false); }

    TempDir outside;
    TempDir drive;
    SystemCalls calls;
    // Must stay the last member: it takes the drive's path and keeps a reference to calls, so both
    // have to be built before it and destroyed after it.
    DosDrive dos{drive.path(), calls};
};

TEST_P(DosDriveTest, HostPathMapsDosNames) {
    struct Case {
        std::string spec;
        // An empty string is not the same as nullopt: it expects the drive's root itself.
        std::optional<std::string> host;  // relative to the drive; nullopt: names nothing
    };
    // An absent last component is a new file spelled as typed, while an absent earlier one names
    // nothing. "DATA\\..\\..\\DATA\\FILE.TXT" enters Data, steps back to the root, then fails
    // because no step is left to undo, even though the rest would lead back in. The string with a
    // NUL needs its length of 14 given, or it would end at "DATA\\FI". The 256 letters are one
    // more than the longest component allowed.
    const Case cases[] = {
        {"C:\\DATA\\FILE.TXT", "Data/File.txt"},
        {"c:\\data\\file.txt", "Data/File.txt"},
        {"c:/data/file.txt", "Data/File.txt"},
        {"DATA\\FILE.TXT", "Data/File.txt"},
        {"C:DATA/FILE.TXT", "Data/File.txt"},
        {"DATA\\FILE.TXT  ", "Data/File.txt"},
        {"\\DATA\\.\\..\\DATA\\FILE.TXT", "Data/File.txt"},
        {"DATA\\NEW File.Txt", "Data/NEW File.Txt"},
        {"DATA\\NEW.TXT  ", "Data/NEW.TXT"},
        {"b.TXT", "b.TXT"},
        {"B.txt", "B.txt"},
        {"B.TXT", "B.txt"},
        {"b.txt", "B.txt"},
        {"", ""},
        {"C:", ""},
        {"C:\\", ""},
        {"DATA\\..", ""},
        {"..", std::nullopt},
        {"C:\\..\\DATA\\FILE.TXT", std::nullopt},
        {"DATA\\..\\..\\DATA\\FILE.TXT", std::nullopt},
        {"MISSING\\FILE.TXT", std::nullopt},
        {"DATA\\FILE.TXT\\X", std::nullopt},
        {"A:FILE.TXT", std::nullopt},
        {"D:\\DATA\\FILE.TXT", std::nullopt},
        {"DA:TA", std::nullopt},
        {"C:\\DATA:FILE.TXT", std::nullopt},
        {std::string("DATA\\FI\0LE.TXT", 14), std::nullopt},
        {std::string(256, 'A'), std::nullopt},
        {"INLINK\\FILE.TXT", "InLink/File.txt"},
        {"INLINK\\..\\B.TXT", "B.txt"},
        {"DATA\\UP\\B.TXT", "Data/Up/B.txt"},
        {"DATA\\UPUP\\X", std::nullopt},
        {"OUTLINK\\SECRET.TXT", std::nullopt},
        {"OUTLINK\\NEW.TXT", std::nullopt},
        {"OUTFILE", std::nullopt},
        {"DANGLING", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("spec \"" + c.spec + "\"");
        const auto host = dos.hostPath(c.spec);
        // Stops at a mismatch, because the check below reads c.host whenever host is set.
        ASSERT_EQ(host.has_value(), c.host.has_value());
        if (host) {
            // Appending an empty path would add a trailing slash and compare unequal to the root,
            // so that case is split off.
            EXPECT_EQ(*host, c.host->empty() ? drive.path() : drive.path() / *c.host);
        }
    }
}

TEST_P(DosDriveTest, FindFirstFileCountsOnlyRegularFiles) {
    struct Case {
        std::string spec;
        std::string found;
    };
    // The answer is the last name alone, in the spelling found on disk. A trailing separator adds
    // no component, so "DATA\\" asks about the directory Data and gets an empty answer, as "C:"
    // does for the root.
    const Case cases[] = {
        {"DATA\\FILE.TXT", "File.txt"},
        {"data/file.txt  ", "File.txt"},
        {"READONLY.TXT", "ReadOnly.txt"},
        {"HARDLINK.TXT", "HardLink.txt"},
        {"INLINK\\FILE.TXT", "File.txt"},
        {"DATA", ""},
        {"EMPTY", ""},
        {"PIPE", ""},
        {"DATA\\NONE.TXT", ""},
        {"DATA\\", ""},
        {"C:", ""},
        {"A:FILE.TXT", ""},
        {"OUTFILE", ""},
        {"OUTLINK\\SECRET.TXT", ""},
        {"..\\FILE.TXT", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("spec \"" + c.spec + "\"");
        EXPECT_EQ(dos.findFirstFile(c.spec), c.found);
    }
}

TEST_P(DosDriveTest, DirectoryExists) {
    struct Case {
        std::string drive;
        std::string path;
        bool exists;
    };
    // An empty drive stands for "C:". "CC" fails the check of the drive's form before any lookup,
    // whereas "A:" has the right form and is refused when the specification is split. A path that
    // ends in a separator must still name a directory, so "PIPE\\" is false.
    const Case cases[] = {
        {"", "", true},
        {"C:", "", true},
        {"c:", "\\", true},
        {"", "DATA", true},
        {"C:", "\\data\\", true},
        {"", "data/", true},
        {"", "EMPTY\\", true},
        {"", "INLINK\\", true},
        {"", "DATA\\..\\", true},
        {"", "MISSING\\", false},
        {"", "DATA\\FILE.TXT", false},
        {"", "PIPE\\", false},
        {"", "..\\", false},
        {"", "OUTLINK\\", false},
        {"A:", "", false},
        {"A:", "\\", false},
        {"CC", "", false},
        {"", "DA:TA\\", false},
        {"", std::string("DA\0TA", 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("drive \"" + c.drive + "\" path \"" + c.path + "\"");
        EXPECT_EQ(dos.directoryExists(c.drive, c.path), c.exists);
    }
}

TEST_P(DosDriveTest, SameFileComparesTheResolvedFiles) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    // Only existing regular files have an identity, so "NEW.TXT" is not even the same as itself.
    // "b.TXT" and "B.txt" each match exactly and are two separate files.
    const Case cases[] = {
        {"DATA\\FILE.TXT", "data\\file.txt", true},
        {"DATA\\FILE.TXT", "C:\\DATA\\.\\FILE.TXT  ", true},
        {"DATA\\FILE.TXT", "HARDLINK.TXT", true},
        {"DATA\\FILE.TXT", "INLINK\\FILE.TXT", true},
        {"DATA\\FILE.TXT", "READONLY.TXT", false},
        {"b.TXT", "B.txt", false},
        {"NEW.TXT", "NEW.TXT", false},
        {"A:FILE.TXT", "A:FILE.TXT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(dos.sameFile(c.a, c.b), c.same);
    }
}

// A case-insensitive answer is remembered only while its directory stays
// as it was: every change to the folder is seen by the next lookup.
TEST(DosDriveScanTest, ARememberedMatchFollowsEveryChangeOfTheFolder) {
    TempDir drive;
    drive.write("Folder/Old.txt", "o");
    SystemCalls calls;
    DosDrive dos{drive.path(), calls};
    // Gives the path relative to the drive, so that the expected values show which spelling was
    // chosen.
    const auto named = [&](const char* spec) {
        const auto host = dos.hostPath(spec);
        return host ? fs::relative(*host, drive.path()).string() : std::string("(none)");
    };
    // Old enough to be remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(named("FOLDER\\OLD.TXT"), "Folder/Old.txt");
    EXPECT_EQ(named("FOLDER\\NEW.TXT"), "Folder/NEW.TXT");
    // Both changes alter the folder's entries after its names have been looked up: one takes a
    // matched name away, the other supplies one that was absent.
    fs::rename(drive / "Folder/Old.txt", drive / "Folder/Gone.txt");
    drive.write("Folder/New.txt", "n");
    // The spelling tells the two outcomes apart: "OLD.TXT" in capitals is the typed name of a new
    // file, so nothing matched any more, while "New.txt" comes from the disk.
    EXPECT_EQ(named("FOLDER\\OLD.TXT"), "Folder/OLD.TXT");
    EXPECT_EQ(named("FOLDER\\NEW.TXT"), "Folder/New.txt");
}

// A folder the user may not read, or not search, cannot tell whether a
// name is taken in another case: the lookup fails, where answering "free"
// would let a command make FOO.TXT beside foo.txt.
TEST(DosDriveScanTest, AFolderThatCannotBeAskedNeverAnswersThatANameIsFree) {
    // Root is not held back by permission bits, so the refusals expected here arise only for an
    // ordinary user.
    asOrdinaryUser([] {
        TempDir drive;
        drive.write("Unlisted/foo.txt", "f");
        drive.write("Sealed/foo.txt", "f");
        // Search without read: an entry can be reached by its exact name, but the folder cannot be
        // listed to look for another case.
        fs::permissions(drive / "Unlisted", fs::perms::owner_write | fs::perms::owner_exec);
        // Without search permission even the exact name cannot be asked about, so
        // "SEALED\\foo.txt" has to fail as well.
        fs::permissions(drive / "Sealed", fs::perms::owner_write);
        SystemCalls calls;
        const DosDrive dos{drive.path(), calls};
        // The name as it is on the disk needs no listing.
        const auto exact = dos.locate("UNLISTED\\foo.txt");
        ASSERT_TRUE(exact && exact->found);
        for (const char* spec : {"UNLISTED\\FOO.TXT", "SEALED\\foo.txt", "SEALED\\FOO.TXT"}) {
            SCOPED_TRACE(spec);
            try {
                dos.locate(spec);
                ADD_FAILURE() << "the name was answered without the folder";
            } catch (const PlatformFailure& failure) {
                EXPECT_EQ(failure.error(), EACCES);
            }
        }
        // Without read and search permission the folders could not be listed or emptied, so the
        // bits are given back before drive goes out of scope.
        fs::permissions(drive / "Unlisted", fs::perms::owner_all);
        fs::permissions(drive / "Sealed", fs::perms::owner_all);
    });
}

// A name whose host form is too long for the file system names no file
// there: every question answers "not there" rather than fail.
TEST(DosDriveScanTest, ANameTooLongForTheHostIsFree) {
    TempDir drive;
    SystemCalls calls;
    const DosDrive dos{drive.path(), calls};
    // Each of these characters takes three bytes on the host.
    const std::string typed(120, '\xC2');
    const auto where = dos.locate(typed);
    ASSERT_TRUE(where);
    EXPECT_FALSE(where->found);
    // These go on to ask for the entry's status, where a name too long for the host has to count
    // as absent rather than throw.
    EXPECT_EQ(dos.findFirstFile(typed), "");
    EXPECT_FALSE(dos.namesOtherThanFile(typed));
    EXPECT_FALSE(dos.identity(typed));
}

// Runs every DosDriveTest case twice. The parameter is handed to forceResolveFallback, so true
// forces the walk; the DosDriveScanTest cases are not parameterised and run once.
INSTANTIATE_TEST_SUITE_P(Resolving, DosDriveTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Openat2"; });

}  // namespace
}  // namespace kova
