// SPDX-License-Identifier: Apache-2.0
#include "cipher/transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/failure.h"
#include "cipher/byte_map.h"
#include "files/descriptors.h"
#include "files/files.h"
#include "table/translation_table.h"
#include "testing/fail_one_call.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"

namespace kova {
namespace {

using ::testing::UnorderedElementsAreArray;

// Encode takes i to values[i] and decode takes values[i] back to i, so the two tables undo each
// other as long as values holds each byte once. If values[65] is 10, encodeTable[65] is 10 and
// decodeTable[10] is 65.
TranslationTable shuffledTable(unsigned seed) {
    const std::string values = permutation(seed);
    TranslationTable table;
    for (int i = 0; i < 256; ++i) {
        // The cast comes before the value is widened or used as an index: where char is signed, a
        // byte from 0x80 up would otherwise become negative.
        const auto value = static_cast<std::uint8_t>(values[static_cast<std::size_t>(i)]);
        table.encodeTable[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(value);
        table.decodeTable[value] = static_cast<std::int16_t>(i);
    }
    return table;
}

// The expected body, looked up one byte at a time straight from the table. It goes round
// mapFileBody and the kernels, so a mistake in those cannot hide in the expectation too.
std::string encoded(const TranslationTable& table, std::string_view plain) {
    std::string out;
    for (const char c : plain)
        out.push_back(static_cast<char>(table.encodeTable[static_cast<std::uint8_t>(c)]));
    return out;
}

// Each test gets its own directory, a Files working in it, one fixed table and a header naming
// KEY.TBL. Tests put plain files there through drive, run the cipher through files, and read the
// results back through drive.
class CipherTest : public ::testing::Test {
protected:
    // The body runs after the member initializers, so header already holds initialHeader() when
    // the name goes in. A test that wants the blank name calls initialHeader() again.
    CipherTest() { setTableName(header, "KEY.TBL"); }

    TempDir drive;
    // Declared after drive because it is built from drive's path; it is also destroyed before
    // drive.
    Files files{drive.path()};
    TranslationTable table = shuffledTable(7);
    std::string header = initialHeader();
};

// Each row becomes a whole file, is read as a header through file 1, and is then compared with the
// fixture's header.
TEST_F(CipherTest, HeaderCheckFollowsSignatureThenTrimmedName) {
    struct Case {
        std::string stored;  // the encrypted file's first bytes, all there is
        HeaderCheck expected;
    };
    // The signature takes 8 bytes and the table name 12, which makes the 20-byte header; KEY.TBL
    // is 7 characters and so needs 5 blanks.
    const std::string sig = "QVX-KOVA";
    // The signature decides first: a bad one gives wrongSignature even beside the right name. In
    // the name, blanks at either end are dropped, but case counts, and a tab or a zero byte is
    // part of the name.
    const Case cases[] = {
        {sig + "KEY.TBL     ", HeaderCheck::headerAccepted},
        {sig + "  KEY.TBL   ", HeaderCheck::headerAccepted},
        {sig + "KEY.TBL     " + "and a body", HeaderCheck::headerAccepted},
        {sig + "key.tbl     ", HeaderCheck::wrongTable},
        {sig + "KEY.TB      ", HeaderCheck::wrongTable},
        {sig + "KEY.TBL\t    ", HeaderCheck::wrongTable},
        {"qvx-kova" + std::string("KEY.TBL     "), HeaderCheck::wrongSignature},
        {"QVX-KOVB" + std::string("KEY.TBL     "), HeaderCheck::wrongSignature},
        {"", HeaderCheck::wrongSignature},                    // 0 bytes
        {"QVX-KOV", HeaderCheck::wrongSignature},             // 7
        {sig, HeaderCheck::wrongTable},                       // 8
        {"QVX-KOVB", HeaderCheck::wrongSignature},            // 8
        {sig + "KEY.TBL    ", HeaderCheck::wrongTable},       // 19: the 20th reads as 0
        {sig + "KEY.TBL     ", HeaderCheck::headerAccepted},  // 20
    };
    for (const auto& c : cases) {
        drive.write("SOURCE", c.stored);
        files.openForReading("SOURCE", 1);
        const std::string read = readFileHeader(files, 1);
        // The number is given back in each round, so the next row can open its file as 1 again.
        files.closeFile(1);
        // Even an empty file must give 20 bytes here; what the file lacks reads as 0, which is why
        // the 19-byte row ends in wrongTable.
        ASSERT_EQ(read.size(), 20u);
        EXPECT_EQ(checkFileHeader(read, header), c.expected) << '"' << c.stored << '"';
    }
    // No table loaded yet: 12 blanks match only a blank name.
    EXPECT_EQ(checkFileHeader(sig + std::string(12, ' '), initialHeader()), HeaderCheck::headerAccepted);
    // Zero bytes are not trimmed as blanks are, so this name is not the blank one.
    EXPECT_EQ(checkFileHeader(sig + std::string(12, '\0'), initialHeader()), HeaderCheck::wrongTable);

    // 8 + 3 bytes are given, so the other 9 of the name field must be filled with zeros.
    const FileHeader fields = FileHeader::from(sig + "KEY");
    EXPECT_EQ(fields.signature, sig);
    EXPECT_EQ(fields.tableName, std::string("KEY") + std::string(9, '\0'));
}

// The progress step runs once per 1024-byte chunk and once more; the output
// is exactly the header and the mapped body, however the body divides.
TEST_F(CipherTest, ChunkCadenceAndLengthsForEveryBoundary) {
    struct Case {
        std::size_t body;
        int steps;
    };
    // Worked out as ceil(n / 1024) + 1: 1024 gives 1 + 1, 1025 gives 2 + 1, and 3 MiB + 5 gives
    // 3073 + 1 = 3074. That last body also spans more than one block, so workers map it.
    const Case cases[] = {{0, 1}, {1, 2}, {1023, 2}, {1024, 2}, {1025, 3}, {2048, 3}, {(3 << 20) + 5, 3074}};
    for (const auto& c : cases) {
        // Seeding with the length gives each row its own body and the same one on each run.
        const std::string plain = randomBytes(c.body, static_cast<unsigned>(c.body));
        drive.write("PLAIN", plain);
        int encryptSteps = 0;
        int keepAlives = 0;
        CipherOptions counting;
        counting.progressStep = [&] { ++encryptSteps; };
        counting.keepAlive = [&] { ++keepAlives; };
        encryptFile(files, "PLAIN", "SECRET", table, header, counting);
        EXPECT_EQ(encryptSteps, c.steps) << c.body;
        EXPECT_EQ(progressSteps(static_cast<std::int64_t>(c.body)), c.steps);
        // The shift gives the whole MiB blocks in the body: 3 for the last row, 0 for the others.
        // It is a lower bound because keepAlive may also run between waits.
        EXPECT_GE(keepAlives, static_cast<int>(c.body >> 20)) << c.body;
        const std::string secret = drive.read("SECRET");
        // Stops the test here on a short file, since substr(20) below would throw.
        ASSERT_EQ(secret.size(), c.body + 20) << c.body;
        EXPECT_EQ(secret.substr(0, 20), header);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
        EXPECT_TRUE(secret.substr(20) == encoded(table, plain)) << c.body;

        int decryptSteps = 0;
        // The same options serve the way back; just the step is exchanged, so that decrypting has
        // a count of its own.
        counting.progressStep = [&] { ++decryptSteps; };
        EXPECT_EQ(decryptFile(files, "SECRET", "BACK", table, header, counting), HeaderCheck::headerAccepted);
        // Steps count the body without the header. For a body of 1024 the encrypted file has 1044
        // bytes, which would give 3 steps, yet 2 are expected.
        EXPECT_EQ(decryptSteps, c.steps) << c.body;
        EXPECT_TRUE(drive.read("BACK") == plain) << c.body;
    }
}

TEST_F(CipherTest, EveryByteValueRoundTripsAndDoubleEncryptionUndoesTwice) {
    // Five rounds make 1280 bytes, more than one chunk. Odd rounds run downwards, so a value does
    // not keep the same place in each round.
    std::string plain;
    for (int round = 0; round < 5; ++round)
        for (int v = 0; v < 256; ++v) plain.push_back(static_cast<char>(round % 2 ? 255 - v : v));
    drive.write("ALL.BIN", plain);
    drive.write("TWICE.QVX", std::string(100000, 'L'));  // longer than what replaces it
    encryptFile(files, "ALL.BIN", "ONCE.QVX", table, header);
    encryptFile(files, "ONCE.QVX", "TWICE.QVX", table, header);
    // Each encryption adds a header of 20 bytes, the second one on top of the first. The exact
    // size, 1320, also shows that nothing of the old 100000 bytes is left.
    EXPECT_EQ(drive.read("TWICE.QVX").size(), plain.size() + 40);
    EXPECT_EQ(decryptFile(files, "TWICE.QVX", "ONCE.OUT", table, header), HeaderCheck::headerAccepted);
    // One decryption takes off the outer header and mapping and leaves the inner file whole, with
    // its own header still in front.
    EXPECT_EQ(drive.read("ONCE.OUT"), drive.read("ONCE.QVX"));
    EXPECT_EQ(decryptFile(files, "ONCE.OUT", "ALL.OUT", table, header), HeaderCheck::headerAccepted);
    EXPECT_EQ(drive.read("ALL.OUT"), plain);

    // Encrypting a file onto itself replaces it only when complete.
    encryptFile(files, "ALL.OUT", "all.out", table, header);
    // The target was spelled all.out, yet the result is found as ALL.OUT: Files matches names
    // without regard to case, so both names meant the same file.
    EXPECT_EQ(drive.read("ALL.OUT"), header + encoded(table, plain));
}

// Two refusals, one for the signature and one for the table name, are tried against a target that
// already has contents.
TEST_F(CipherTest, RejectedHeaderOpensNoTarget) {
    drive.write("PLAIN", "not encrypted at all");
    drive.write("TARGET", "precious");
    EXPECT_EQ(decryptFile(files, "PLAIN", "TARGET", table, header), HeaderCheck::wrongSignature);
    // initialHeader() carries the right signature but a blank name, so this file passes the first
    // check and fails the second.
    encryptFile(files, "PLAIN", "OTHER.QVX", table, initialHeader());
    EXPECT_EQ(decryptFile(files, "OTHER.QVX", "TARGET", table, header), HeaderCheck::wrongTable);
    EXPECT_EQ(drive.read("TARGET"), "precious");
    // The listing shows that neither refusal left a partly written file beside the target.
    EXPECT_THAT(namesIn(drive.path()), UnorderedElementsAreArray({"PLAIN", "TARGET", "OTHER.QVX"}));
}

TEST_F(CipherTest, PrivateTargetIsOwnerOnlyAndNeverReplacesAFile) {
    drive.write("PLAIN", "shown on screen");
    encryptFile(files, "PLAIN", "SECRET", table, header);
    CipherOptions display;
    // This policy refuses a name already in use, where the default replaces the file. The second
    // decryption below therefore throws.
    display.target = TargetPolicy::privateFile;
    EXPECT_EQ(decryptFile(files, "SECRET", "KOVAFILE.QVX", table, header, display),
              HeaderCheck::headerAccepted);
    EXPECT_EQ(drive.read("KOVAFILE.QVX"), "shown on screen");
    struct stat info {};
    ASSERT_EQ(::stat((drive / "KOVAFILE.QVX").c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THROW(decryptFile(files, "SECRET", "KOVAFILE.QVX", table, header, display), PlatformFailure);
    EXPECT_EQ(drive.read("KOVAFILE.QVX"), "shown on screen");
}

// Fails one call at a time; the first call that fails must end the run with
// the old target as it was and nothing left beside it.
TEST_F(CipherTest, ExistingTargetSurvivesEveryInjectedFailure) {
    // 2 MiB + 999 bytes make three blocks, so the failures also strike reads and writes made by
    // worker threads.
    const std::string plain = randomBytes((2 << 20) + 999, 3);
    drive.write("PLAIN", plain);
    // No call has the number -1, so this run goes through and counts the calls; the loop below
    // then fails each number from 0 to calls - 1 in turn.
    FailOneCall counter(-1);
    files.setFaultInjector(&counter);
    encryptFile(files, "PLAIN", "TARGET", table, header);
    const int calls = counter.calls;
    // With a count near 0 the loop would test next to nothing and still pass.
    ASSERT_GE(calls, 10);
    const std::string fresh = drive.read("TARGET");
    ASSERT_EQ(fresh, header + encoded(table, plain));

    for (int failAt = 0; failAt < calls; ++failAt) {
        // Written anew each round, because a round that got through has left the new contents
        // there.
        drive.write("TARGET", "the old target");
        FailOneCall failing(failAt);
        files.setFaultInjector(&failing);
        bool failed = false;
        try {
            encryptFile(files, "PLAIN", "TARGET", table, header);
        } catch (const PlatformFailure&) {
            // Other exception types are not caught, so a failure that surfaces as anything but
            // PlatformFailure fails the test.
            failed = true;
        }
        const std::string now = drive.read("TARGET");
        // A failure the layer can do without leaves the whole new target.
        if (!failed) {
            EXPECT_EQ(now, fresh) << failAt;
        }
        EXPECT_TRUE(now == "the old target" || now == fresh) << failAt;  // fresh only once renamed
        EXPECT_THAT(namesIn(drive.path()), UnorderedElementsAreArray({"PLAIN", "TARGET"})) << failAt;
        EXPECT_EQ(drive.read("PLAIN"), plain);
    }
    // The injectors are locals, while files belongs to the fixture and outlives them, so it must
    // not keep a pointer to one.
    files.setFaultInjector(nullptr);
}

// The source's deletion is the run's last step; a failure of it waits for
// the front end, which tells of the committed output first.
TEST_F(CipherTest, TheSourceGoesLastAndAFailedDeletionWaitsForTheAnswer) {
    // The value returned is the errno the call fails with, and 0 lets it go ahead. Deletions alone
    // fail here, so writing and committing the target work as usual.
    struct FailRemoves final : FaultInjector {
        int before(Call call, const std::filesystem::path&) override {
            return call == Call::remove ? EACCES : 0;
        }
    } failing;
    CipherOptions options;
    options.sourceEnd = SourceEnd::deleteIfUnchanged;
    drive.write("PLAIN", "to go");
    files.setFaultInjector(&failing);
    // The run returns normally although the deletion failed; the failure is kept in ended and is
    // thrown when deletionAnswer() is called.
    const RunEnd ended = encryptFile(files, "PLAIN", "SECRET", table, header, options);
    files.setFaultInjector(nullptr);
    EXPECT_TRUE(ended.committed);
    EXPECT_EQ(drive.read("SECRET"), header + encoded(table, "to go"));
    EXPECT_THROW(ended.deletionAnswer(), PlatformFailure);
    EXPECT_EQ(drive.read("PLAIN"), "to go");
    // The same run without the injector replaces SECRET and this time deletes PLAIN, so SECRET is
    // the one name left.
    EXPECT_EQ(encryptFile(files, "PLAIN", "SECRET", table, header, options).deletionAnswer(),
              SourceDeletion::deleted);
    EXPECT_THAT(namesIn(drive.path()), UnorderedElementsAreArray({"SECRET"}));
}

TEST_F(CipherTest, AThrowingStepStopsTheRunAndLeavesNothing) {
    // One byte over 4 MiB makes five blocks and 4097 + 1 = 4098 steps, so step 2000 falls in the
    // second block, with work still to do.
    drive.write("PLAIN", randomBytes((4 << 20) + 1, 5));
    // A type unrelated to PlatformFailure: the cleanup must work for whatever a callback throws,
    // and the exception must arrive unchanged.
    struct Stop {};
    int steps = 0;
    CipherOptions options;
    options.progressStep = [&] {
        if (++steps == 2000) throw Stop{};
    };
    EXPECT_THROW(encryptFile(files, "PLAIN", "SECRET", table, header, options), Stop);
    EXPECT_THAT(namesIn(drive.path()), UnorderedElementsAreArray({"PLAIN"}));
    // The files are closed: the next run works.
    encryptFile(files, "PLAIN", "SECRET", table, header);
    EXPECT_EQ(drive.read("SECRET").size(), (4u << 20) + 21);
}

// Bodies around the block (1 MiB) and chunk boundaries, so the workers
// split them every way: the bytes are exact, every step and keepAlive runs
// on the calling thread, and the steps come in order, block by block.
TEST_F(CipherTest, WorkersSplitBodiesByteExactWithExactStepsOnTheCallingThread) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    // The first two sit at the header's edge: with its 20 bytes, mib - 20 makes a file of exactly
    // 1 MiB and mib - 19 one byte more. The others lie at or near block and chunk limits.
    const std::size_t bodies[] = {mib - 20,       mib - 19,       mib,        mib + 1,
                                  2 * mib - 1024, 2 * mib + 1023, 5 * mib + 3};
    EXPECT_EQ(bodyWorkers(0), 0);
    EXPECT_EQ(bodyWorkers(static_cast<std::int64_t>(mib)), 0);
    for (const std::size_t body : bodies) {
        const int workers = bodyWorkers(static_cast<std::int64_t>(body));
        // Up to 1 MiB the body is one block and the calling thread does it alone, so the bounds on
        // workers hold just above that.
        if (body > mib) {
            EXPECT_GE(workers, 2) << body;
            EXPECT_LE(workers, 4) << body;
        }
        const std::string plain = randomBytes(body, static_cast<unsigned>(body));
        drive.write("PLAIN", plain);
        const auto caller = std::this_thread::get_id();
        std::int64_t steps = 0;
        // Entry k is the step count when keepAlive ran for time k + 1. By then at most k + 1
        // blocks are done, at 1024 chunks each, so entry 0 may be at most 1024 and entry 1 at most
        // 2048.
        std::vector<std::int64_t> stepsAtKeepAlive;
        // Once true it stays true, so a single call on another thread is enough to fail the check
        // after the run.
        bool elsewhere = false;
        CipherOptions counting;
        counting.progressStep = [&] {
            ++steps;
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        };
        counting.keepAlive = [&] {
            stepsAtKeepAlive.push_back(steps);
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
        };
        encryptFile(files, "PLAIN", "SECRET", table, header, counting);
        EXPECT_FALSE(elsewhere) << body;
        EXPECT_EQ(steps, progressSteps(static_cast<std::int64_t>(body))) << body;
        // The division rounds up to the number of blocks: 5 MiB + 3 bytes gives 6, and each block
        // brings at least one keepAlive.
        EXPECT_GE(stepsAtKeepAlive.size(), (body + mib - 1) / mib) << body;
        EXPECT_TRUE(std::is_sorted(stepsAtKeepAlive.begin(), stepsAtKeepAlive.end())) << body;
        // A block's steps never run ahead of the work: no more than its chunks.
        for (std::size_t k = 0; k < stepsAtKeepAlive.size(); ++k)
            EXPECT_LE(stepsAtKeepAlive[k], static_cast<std::int64_t>((k + 1) * mib / chunkSize)) << body;
        const std::string secret = drive.read("SECRET");
        ASSERT_EQ(secret.size(), body + 20) << body;
        EXPECT_TRUE(secret == header + encoded(table, plain)) << body;
        // Decrypting reads from offset 20 and writes from 0: the other split.
        EXPECT_EQ(decryptFile(files, "SECRET", "BACK", table, header), HeaderCheck::headerAccepted);
        EXPECT_TRUE(drive.read("BACK") == plain) << body;
    }
}

// Changes the source at its first read, as another program writing it
// meanwhile would.
class ChangeSourceAtFirstRead final : public FaultInjector {
public:
    ChangeSourceAtFirstRead(std::filesystem::path file, std::int64_t newLength)
        : file_(std::move(file)), newLength_(newLength) {}
    int before(Call call, const std::filesystem::path& file) override {
        // Reads of other files do not count, and changed_ limits the change to one. The length the
        // run took before its first read is thereby out of date.
        if (call == Call::read && !changed_ && file == file_) {
            changed_ = true;
            // Goes to the file system directly and not through Files. Growing the file adds zero
            // bytes, shrinking it cuts the end off.
            std::filesystem::resize_file(file_, static_cast<std::uintmax_t>(newLength_));
        }
        // The read itself is let through, so the run has to notice the changed length by itself.
        return 0;
    }

private:
    std::filesystem::path file_;
    std::int64_t newLength_;
    bool changed_ = false;
};

// A source that gets shorter or longer while it is read fails the run: no
// zeros and no cut file under the target's name, the old target and the
// source's file stay.
TEST_F(CipherTest, ASourceThatChangesWhileItIsReadFailsTheRun) {
    struct Case {
        std::size_t body;
        std::int64_t changedTo;
    };
    const std::int64_t mib = std::int64_t{1} << 20;
    // Shrinking and growing are each tried with one block on the calling thread and with several
    // blocks on workers. The cut to mib + 5 falls inside the second block.
    const Case cases[] = {{5000, 100}, {5000, 9000}, {3 * mib + 7, mib + 5}, {3 * mib + 7, 4 * mib}};
    for (const auto& c : cases) {
        drive.write("PLAIN", randomBytes(c.body, 4));
        drive.write("TARGET", "the old target");
        ChangeSourceAtFirstRead changing(drive / "PLAIN", c.changedTo);
        files.setFaultInjector(&changing);
        try {
            encryptFile(files, "PLAIN", "TARGET", table, header);
            // Reached when nothing was thrown. It records the failure and goes on, so the injector
            // is still taken off below.
            ADD_FAILURE() << c.body << " to " << c.changedTo << ": no failure";
        } catch (const PlatformFailure& failure) {
            EXPECT_THAT(failure.what(), ::testing::HasSubstr("The file changed while it was read")) << c.body;
            EXPECT_THAT(failure.what(), ::testing::HasSubstr("PLAIN")) << c.body;
        }
        files.setFaultInjector(nullptr);
        EXPECT_EQ(drive.read("TARGET"), "the old target") << c.body;
        // The source keeps the length the change gave it: the failed run neither restores nor
        // removes it.
        EXPECT_EQ(static_cast<std::int64_t>(drive.read("PLAIN").size()), c.changedTo) << c.body;
        EXPECT_THAT(namesIn(drive.path()), UnorderedElementsAreArray({"PLAIN", "TARGET"})) << c.body;
    }
}

// A file whose length reads as 0 (procfs) is read to its end, not taken as
// empty.
TEST_F(CipherTest, ASourceWhoseLengthReadsAsZeroIsReadToItsEnd) {
    const std::string version = readWholeFile("/proc/version");
    ASSERT_FALSE(version.empty());
    // A second Files rooted at /proc, since the fixture's own works in the temporary directory.
    Files proc("/proc");
    const auto source = proc.locate("VERSION");
    ASSERT_TRUE(source);
    int steps = 0;
    CipherOptions options;
    options.progressStep = [&] { ++steps; };
    // Source and target lie under different roots, so both go in as locations already resolved,
    // not as names for one Files to look up.
    encryptFile(proc, *source, hostLocation(drive / "VERSION.QVX"), table, header, options);
    const std::string secret = drive.read("VERSION.QVX");
    ASSERT_EQ(secret.size(), version.size() + 20);
    for (std::size_t i = 0; i < version.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(secret[20 + i]),
                  table.encodeTable[static_cast<std::uint8_t>(version[i])]);
    // The steps follow the bytes really read. Going by the reported length of 0 there would be
    // just one.
    EXPECT_EQ(steps, progressSteps(static_cast<std::int64_t>(version.size())));
}

// Every kernel against the table itself: random tables (and one that is no
// permutation), lengths around each vector width, heads at every offset
// within a vector, in place and into another buffer, with guard bytes on
// both sides.
class ByteMapKernelTest : public ::testing::TestWithParam<MapKernel> {};

TEST_P(ByteMapKernelTest, GivesTheTablesBytesAtEveryLengthAndOffset) {
    const MapKernel kernel = GetParam();
    if (!mapKernelAvailable(kernel)) GTEST_SKIP() << mapKernelName(kernel) << " is not available on this CPU";
    // Two entries are set to -1, meaning no value; byteTableFrom must turn them into 0, as the
    // checks on tables[1] below show. The partial table therefore has to stay second in the list.
    std::array<std::int16_t, 256> partial = shuffledTable(11).encodeTable;
    partial[3] = -1;  // a table file that is no permutation
    partial[200] = -1;
    std::vector<ByteTable> tables = {byteTableFrom(shuffledTable(5).encodeTable), byteTableFrom(partial)};
    EXPECT_EQ(tables[1][3], 0);
    EXPECT_EQ(tables[1][200], 0);
    for (unsigned seed = 20; seed < 24; ++seed)
        tables.push_back(byteTableFrom(shuffledTable(seed).encodeTable));
    // The 64 extra bytes leave room for the shifted start: the largest head, 63, plus the largest
    // size, 100003, still ends inside data.
    const std::string data = randomBytes(100003 + 64, 9);
    constexpr std::size_t guard = 64;
    for (const auto& t : tables) {
        for (const std::size_t size :
             {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 97u, 127u, 128u, 129u, 191u, 1023u, 4097u, 100003u}) {
            for (const std::size_t head : {0u, 1u, 7u, 31u, 33u, 63u}) {
                // Moving the start by head bytes makes the kernel read from, and below write to,
                // addresses that are not aligned to its vector width.
                const auto* in = reinterpret_cast<const std::uint8_t*>(data.data()) + head;
                std::vector<std::uint8_t> expected(size);
                for (std::size_t i = 0; i < size; ++i) expected[i] = t[in[i]];
                // The fill value marks bytes that must not be touched. The output starts after
                // guard + head bytes, and another 64 follow it.
                std::vector<std::uint8_t> apart(guard + head + size + guard, 0xAB);
                mapBytesWith(kernel, t, in, apart.data() + guard + head, size);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), apart.begin() + guard + head))
                    << size << " from " << head;
                EXPECT_TRUE(std::all_of(apart.begin(), apart.begin() + guard + head,
                                        [](auto b) { return b == 0xAB; }))
                    << "wrote before the start at " << size << " from " << head;
                EXPECT_TRUE(std::all_of(apart.end() - guard, apart.end(), [](auto b) { return b == 0xAB; }))
                    << "wrote past the end at " << size << " from " << head;
                // Holds the same bytes as data up to the end of the input and nothing beyond, so
                // head bytes in, the kernel finds the input that expected was made from.
                std::vector<std::uint8_t> inPlace(data.begin(),
                                                  data.begin() + static_cast<long>(head + size));
                mapBytesWith(kernel, t, inPlace.data() + head, inPlace.data() + head, size);
                EXPECT_TRUE(
                    std::equal(expected.begin(), expected.end(), inPlace.begin() + static_cast<long>(head)))
                    << "in place, " << size << " from " << head;
            }
        }
    }
}

TEST_P(ByteMapKernelTest, ForcedKernelIsTheOneMapBytesRuns) {
    const MapKernel kernel = GetParam();
    // The choice of kernel is shared by all callers of mapBytes, so it is noted here and put back
    // at the end for the tests that follow.
    const MapKernel before = mapKernel();
    if (!mapKernelAvailable(kernel)) {
        // Forcing a kernel this CPU lacks must be refused and must leave the current choice as it
        // was.
        EXPECT_FALSE(forceMapKernel(kernel));
        EXPECT_EQ(mapKernel(), before);
        GTEST_SKIP() << mapKernelName(kernel) << " is not available on this CPU";
    }
    ASSERT_TRUE(forceMapKernel(kernel));
    EXPECT_EQ(mapKernel(), kernel);
    const ByteTable t = byteTableFrom(shuffledTable(7).encodeTable);
    const std::string data = randomBytes(5000, 3);
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    // Source and target are the same buffer here, so the check afterwards takes the input bytes
    // from data, which stays unchanged.
    mapBytes(t, bytes.data(), bytes.data(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], t[static_cast<std::uint8_t>(data[i])]) << i;
    forceMapKernel(before);
    EXPECT_EQ(mapKernelNamed(mapKernelName(kernel)), kernel);
}

// One run per kernel, with the kernel's name as the test's suffix. GoogleTest wants such names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKernel, ByteMapKernelTest, ::testing::ValuesIn(allMapKernels),
                         [](const auto& info) { return std::string(mapKernelName(info.param)); });

}  // namespace
}  // namespace kova
