// SPDX-License-Identifier: Apache-2.0
#include "files/open_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "base/failure.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

using Call = FaultInjector::Call;
using ::testing::HasSubstr;

// Exercises OpenFiles on real files in a temporary directory and checks the outcome from outside
// it, by reading the directory back. Small helpers turn text into byte spans and bytes back into
// text, while CountingInjector hears of system calls before they are made and can refuse one of
// them. The replacement test needs its two phases in order: a clean run gives the number of calls,
// then one run for each index fails that call. File numbers are taken again once a test has closed
// or committed them.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text starts as question marks, so a byte that readBytes fails to set shows up as a mismatch
// and cannot pass for a zero.
std::string readString(OpenFiles& files, int number, std::size_t size) {
    std::string text(size, '?');
    files.readBytes(number, {reinterpret_cast<std::uint8_t*>(text.data()), size});
    return text;
}

// Counts every call, and fails the one whose index is failAt.
class CountingInjector : public FaultInjector {
public:
    // Calls are numbered from 0, so the default failAt of -1 matches none of them and the injector
    // only counts.
    explicit CountingInjector(int failAt = -1, int err = ENOSPC) : failAt_(failAt), err_(err) {}
    int before(Call call, const std::filesystem::path&) override {
        ++counts[call];
        // The index is compared before it moves on: failAt 0 fails the first call. Counting
        // continues after the failure, so exactly one call fails and the cleanup that follows goes
        // through.
        return calls++ == failAt_ ? err_ : 0;
    }
    int calls = 0;
    std::map<Call, int> counts;

private:
    int failAt_;
    int err_;
};

TEST(OpenFilesTest, ReadsPastTheEndGiveZeroBytesAndAdvance) {
    TempDir dir;
    dir.write("short", "abc");
    OpenFiles files;
    files.openForReading(dir / "short", 1);
    // Five bytes are asked of a three-byte file. The expected text needs its explicit length,
    // since a plain literal would end at the first zero.
    EXPECT_EQ(readString(files, 1, 5), std::string("abc\0\0", 5));
    // The position moves by the 5 bytes asked for, not the 3 found, so the next read starts past
    // the end and takes it to 7.
    EXPECT_EQ(files.filePosition(1), 5);
    EXPECT_EQ(readString(files, 1, 2), std::string(2, '\0'));
    EXPECT_EQ(files.filePosition(1), 7);
    EXPECT_EQ(files.fileLength(1), 3);
    files.closeFile(1);
}

TEST(OpenFilesTest, SparseFileBeyondFourGibibytesIsReadToItsEnd) {
    TempDir dir;
    // This is 4296015875. An offset cut to 32 bits would come out as 1048579, so truncation
    // anywhere on the way gives a wrong length or wrong bytes.
    const std::int64_t length = (std::int64_t{1} << 32) + (std::int64_t{1} << 20) + 3;
    {
        const int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Only the last three bytes are written; what lies before them is a hole that reads as
        // zeros.
        ASSERT_EQ(::pwrite(fd, "xyz", 3, length - 3), 3);
        ::close(fd);
    }
    OpenFiles files;
    files.openForReading(dir / "sparse", 1);
    EXPECT_EQ(files.fileLength(1), length);
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    // After 4097 reads of 1 MiB the 3 bytes beyond them are left. Stopping short of the end keeps
    // rest at 3 or more, which the substr below needs.
    while (length - files.filePosition(1) > static_cast<std::int64_t>(buffer.size()))
        files.readBytes(1, buffer);
    const auto rest = static_cast<std::size_t>(length - files.filePosition(1));
    EXPECT_EQ(readString(files, 1, rest + 2).substr(rest - 3), std::string("xyz\0\0", 5));
    EXPECT_EQ(files.filePosition(1), length + 2);
    files.closeFile(1);
}

TEST(OpenFilesTest, BinaryOpenKeepsContentAndWritesInPlace) {
    TempDir dir;
    dir.write("table", std::string(1000, 'o'));
    OpenFiles files;
    files.openBinary(dir / "table", 1);
    EXPECT_EQ(files.fileLength(1), 1000);
    files.writeBytes(1, bytesOf("new"));
    EXPECT_EQ(files.filePosition(1), 3);
    // Reads and writes share one position: it stands at 3 after "new", so this returns old bytes 3
    // and 4.
    EXPECT_EQ(readString(files, 1, 2), "oo");  // sees the buffered write's neighbours
    files.closeFile(1);
    EXPECT_EQ(dir.read("table"), "new" + std::string(997, 'o'));

    // A new file has no name until it is committed, and its mode from the
    // start; closed uncommitted, it was never there.
    files.openBinary(dir / "fresh", 2, 0600);
    EXPECT_EQ(files.fileLength(2), 0);
    EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("table"));
    files.closeFile(2);
    EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("table"));
    files.openBinary(dir / "fresh", 2, 0600);
    files.writeBytes(2, bytesOf("key"));
    files.commitFile(2, false);
    EXPECT_EQ(dir.read("fresh"), "key");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "fresh").c_str(), &info), 0);
    // 0600 has no group or other bits for a usual umask to clear, so the result does not hang on
    // the environment.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(OpenFilesTest, ReadOnlyOpenRefusesWritesAndFailuresNameTheFile) {
    TempDir dir;
    dir.write("source", "data");
    OpenFiles files;
    files.openForReading(dir / "source", 1);
    try {
        files.writeBytes(1, bytesOf("x"));
        FAIL() << "a read-only file took a write";
    } catch (const PlatformFailure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr((dir / "source").string()));
    }
    // Nor by position, through the handle a run writes its body with.
    try {
        // writeAt hands its failure back as a value, and raiseIf turns it into the exception
        // caught below.
        raiseIf(files.writeHandle(1).writeAt(0, bytesOf("x")));
        FAIL() << "a read-only file took a write by position";
    } catch (const PlatformFailure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("Cannot write " + (dir / "source").string()));
    }
    files.closeFile(1);
    EXPECT_EQ(dir.read("source"), "data");

    try {
        files.openForReading(dir / "missing", 1);
        FAIL() << "a missing file opened";
    } catch (const PlatformFailure& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("missing: No such file or directory"));
    }
    // The system itself lets a directory be opened read-only, so this refusal takes a check of the
    // file's kind.
    EXPECT_THROW(files.openForReading(dir.path(), 1), PlatformFailure);
}

TEST(OpenFilesTest, ByteAtATimeUseMakesFewSystemCalls) {
    TempDir dir;
    CountingInjector counter;
    OpenFiles files;
    files.setFaultInjector(&counter);
    files.openBinary(dir / "bytes", 1);
    for (int i = 0; i < 100000; ++i) {
        // Cut to eight bits, i * 7 goes through all 256 values before it repeats (37 gives 259,
        // stored as 3), so a lost or doubled byte shifts the rest and shows.
        const std::uint8_t byte = static_cast<std::uint8_t>(i * 7);
        files.writeBytes(1, {&byte, 1});
    }
    files.commitFile(1, false);
    // With 100000 bytes in at most two calls, one of them has to carry at least 50000.
    EXPECT_LE(counter.counts[Call::write], 2);

    files.openForReading(dir / "bytes", 1);
    for (int i = 0; i < 100000; ++i) {
        std::uint8_t byte = 0;
        files.readBytes(1, {&byte, 1});
        ASSERT_EQ(byte, static_cast<std::uint8_t>(i * 7));
    }
    files.closeFile(1);
    // The counter is not reset between the halves, so a read made while the file was being written
    // would count here too.
    EXPECT_LE(counter.counts[Call::read], 4);
}

TEST(OpenFilesTest, LargeWritesArriveWholeAndInOrder) {
    TempDir dir;
    std::string data(3 * (1 << 20) + 12345, '\0');
    // i * 131 alone would repeat every 256 bytes; adding i / 4099 breaks that period, so that
    // swapped blocks can be told apart.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4099);
    OpenFiles files;
    files.openReplacement(dir / "big", 2);
    // Twenty bytes first put the large pieces off any round boundary: they start at 20, 1048596,
    // 2097172 and 3145748, the last being 12325 bytes long.
    files.writeBytes(2, bytesOf(std::string_view(data).substr(0, 20)));
    for (std::size_t at = 20; at < data.size(); at += 1 << 20)
        files.writeBytes(2, bytesOf(std::string_view(data).substr(at, 1 << 20)));
    // Asked before the commit, the length has to cover everything written so far, whether or not
    // it has reached the disk.
    EXPECT_EQ(files.fileLength(2), static_cast<std::int64_t>(data.size()));
    files.commitFile(2, false);
    EXPECT_EQ(dir.read("big"), data);
}

// The old target must survive every failing call of a replacement, and
// nothing may be left beside it.
TEST(OpenFilesTest, ReplacementFailingAtAnyCallLeavesTheOldTarget) {
    const std::string old = "the old content";
    const std::string fresh(2 * (1 << 20) + 77, 'n');
    // OpenFiles lives inside the lambda, so its destructor has discarded an unfinished replacement
    // before the caller looks at the directory, even when a call threw.
    auto run = [&](FaultInjector& injector, const TempDir& dir) {
        OpenFiles files;
        files.setFaultInjector(&injector);
        files.openReplacement(dir / "target", 2);
        files.writeBytes(2, bytesOf(std::string_view(fresh).substr(0, 20)));
        files.writeBytes(2, bytesOf(std::string_view(fresh).substr(20)));
        files.commitFile(2, true);
    };
    int calls;
    {
        TempDir dir;
        dir.write("target", old);
        CountingInjector counter;
        run(counter, dir);
        // Taken after run has returned, so calls made by the destructor are in the number too.
        calls = counter.calls;
        EXPECT_EQ(dir.read("target"), fresh);
        EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("target"));
        EXPECT_GE(counter.counts[Call::write], 3);
        EXPECT_EQ(counter.counts[Call::rename], 1);
        EXPECT_GE(counter.counts[Call::sync], 1);
    }
    for (int failAt = 0; failAt < calls; ++failAt) {
        TempDir dir;
        dir.write("target", old);
        CountingInjector failing(failAt);
        bool failed = false;
        try {
            run(failing, dir);
        } catch (const PlatformFailure&) {
            failed = true;
        }
        // A failure the layer can do without (a flag, an attribute) leaves
        // the whole new content; any other leaves the old, and only one
        // after the rename (the directory's open and sync) may leave the
        // new content in place.
        const std::string now = dir.read("target");
        if (!failed) {
            EXPECT_EQ(now, fresh) << "call " << failAt;
        } else {
            // With 30 calls, for example, only a failure at index 28 or 29 may find the new
            // content in place.
            EXPECT_TRUE(now == old || (now == fresh && failAt >= calls - 2)) << "call " << failAt;
        }
        EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("target")) << "call " << failAt;
    }
}

TEST(OpenFilesTest, UncommittedReplacementIsDiscarded) {
    TempDir dir;
    dir.write("target", "keep");
    {
        OpenFiles files;
        files.openReplacement(dir / "target", 2);
        files.writeBytes(2, bytesOf("lost"));
        files.closeFile(2);
        EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("target"));
        // This one is neither committed nor closed: the end of the scope leaves it to the
        // destructor.
        files.openReplacement(dir / "target", 2);
        files.writeBytes(2, bytesOf(std::string(3 << 20, 'x')));
    }
    EXPECT_EQ(dir.read("target"), "keep");
    EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre("target"));
}

TEST(OpenFilesTest, PrivateFileIsNewOwnerOnlyAndNeverFollowsALink) {
    TempDir dir;
    OpenFiles files;
    files.openNewPrivate(dir / "private", 1);
    files.writeBytes(1, bytesOf("secret"));
    // No commit is needed here: unlike a new file from openBinary, a private one keeps its name
    // when it is just closed.
    files.closeFile(1);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THROW(files.openNewPrivate(dir / "private", 1), PlatformFailure);
    // The link points at a name that does not exist. An open that followed it would create that
    // file, which the last check would find.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
    EXPECT_THROW(files.openNewPrivate(dir / "link", 1), PlatformFailure);
    EXPECT_FALSE(dir.exists("elsewhere"));
}

TEST(OpenFilesTest, DeleteRemovesAndReportsAMissingFile) {
    TempDir dir;
    dir.write("gone", "x");
    OpenFiles files;
    files.deleteFile(dir / "gone");
    EXPECT_FALSE(dir.exists("gone"));
    EXPECT_THROW(files.deleteFile(dir / "gone"), PlatformFailure);
}

}  // namespace
}  // namespace kova
