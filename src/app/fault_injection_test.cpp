// SPDX-License-Identifier: Apache-2.0
// Every file system call of a run fails in turn, and the user's files must
// come through: the run ends with one message naming the error and the file
// and exit status 1, every file that was there is unchanged (a target may
// instead hold its complete new contents), and nothing else is left behind:
// no partial output, no temporary file, no display file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "files/files.h"
#include "host/headless_host.h"
#include "session/program.h"
#include "testing/fake_font_kit.h"
#include "testing/headless_run.h"
#include "testing/recorded_calls.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"
#include "testing/typing.h"
#include "viewer/list_program.h"

namespace kova {
namespace {

using Call = FaultInjector::Call;
std::string encoded(std::string_view plain) {
    const std::string table = tableBytes();
    std::string out(plain);
    for (char& ch : out) ch = table[static_cast<std::uint8_t>(ch)];
    return out;
}

std::string plainBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
    return bytes;
}

// Whether bytes can serve as a table: a new table is random, so a clean
// run's table file is compared by this alone.
bool startsWithTable(std::string_view bytes) {
    if (bytes.size() < 256) return false;
    std::vector<bool> seen(256);
    for (int k = 0; k < 256; ++k) {
        const auto value = static_cast<std::uint8_t>(bytes[k]);
        if (seen[value]) return false;
        seen[value] = true;
    }
    return true;
}

// Counts the calls, and fails the chosen one: writes and syncs with a full
// disk, everything else with an I/O error.
class CallFailer final : public FaultInjector {
public:
    explicit CallFailer(int failAt = 0) : failAt_(failAt) {}
    int before(Call call, const std::filesystem::path& file) override {
        if (++calls_ != failAt_) return 0;
        failed_ = file;
        error_ = call == Call::write || call == Call::sync ? ENOSPC : EIO;
        return error_;
    }
    int calls() const { return calls_; }
    int error() const { return error_; }
    const std::filesystem::path& failed() const { return failed_; }

private:
    int failAt_;
    int calls_ = 0;
    int error_ = 0;
    std::filesystem::path failed_;
};

struct Outcome {
    int status = 0;
    std::vector<std::string> messages;
    Snapshot after;
};

const std::string enter = "\r", escape = "\x1b";

struct Scenario {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> keys;
    std::string tableFile = {};  // a file Create writes, compared by isTable
    std::string mayGo = {};      // a file the user agreed to give up
};

const std::string plain = plainBytes(5000);
const std::string large = plainBytes((std::size_t{3} << 20) + 1000);
const std::string secret = "QVX-KOVAKEY.TBL     " + encoded(plain);
const std::vector<std::pair<std::string, std::string>> drive = {
    {"KEY.TBL", tableBytes()}, {"PLAIN.TXT", plain}, {"SECRET.QVX", secret}, {"OLD.TXT", "old target"}};
const auto load = {std::string_view("2"), std::string_view(enter), std::string_view("key.tbl"),
                   std::string_view(enter)};

std::vector<std::string> loadThen(std::initializer_list<std::string_view> parts) {
    std::vector<std::string> out = keys(load);
    const auto rest = keys(parts);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<Scenario> scenarios() {
    auto withLarge = drive;
    withLarge.emplace_back("LARGE.BIN", large);
    auto withDisplayFile = drive;
    withDisplayFile.emplace_back("KOVAFILE.QVX", "decrypted before");
    return {
        {"Create", drive, keys({"1", enter, "new.tbl", enter, escape}), "new.tbl"},
        {"CreateOverAnOldFile", drive, keys({"1", enter, "old.txt", enter, "y", escape}), "OLD.TXT"},
        {"Load", drive, keys({"2", enter, "key.tbl", enter, escape}), ""},
        {"Encrypt", drive, loadThen({"3", enter, "plain.txt", enter, "new.qvx", enter, "n", escape}), ""},
        {"EncryptOverAnOldFile", drive,
         loadThen({"3", enter, "plain.txt", enter, "old.txt", enter, "y", "n", escape}), ""},
        {"EncryptAndDelete", drive, loadThen({"3", enter, "plain.txt", enter, "new.qvx", enter, "y", escape}),
         ""},
        {"EncryptLargeAndDelete", withLarge,
         loadThen({"3", enter, "large.bin", enter, "old.txt", enter, "y", "y", escape}), ""},
        {"DecryptToAFile", drive, loadThen({"4", enter, "secret.qvx", enter, "f", "out.txt", enter, escape}),
         ""},
        {"DecryptOverAnOldFile", drive,
         loadThen({"4", enter, "secret.qvx", enter, "f", "old.txt", enter, "y", escape}), ""},
        {"DecryptToTheScreen", drive, loadThen({"4", enter, "secret.qvx", enter, "s", escape, escape}), ""},
        // The old display file goes whatever happens, as the new one does
        // after the viewer.
        {"DecryptToTheScreenOverAnOldDisplayFile", withDisplayFile,
         loadThen({"4", enter, "secret.qvx", enter, "s", "y", escape, escape}), "", "KOVAFILE.QVX"},
    };
}

Outcome runOn(const Scenario& scenario, const std::filesystem::path& drive, FaultInjector* injector) {
    Outcome outcome;
    {
        HeadlessRun run(drive, scenario.keys);
        run.files.setFaultInjector(injector);
        outcome.status = runProgram(run.program);
        outcome.messages = run.host.fatalMessages();
    }  // files close here, as at the end of main
    outcome.after = snapshot(drive);
    return outcome;
}

Outcome runScenario(const Scenario& scenario, const TempDir& dir, FaultInjector* injector) {
    for (const auto& [name, bytes] : scenario.files) dir.write(name, bytes);
    return runOn(scenario, dir.path(), injector);
}

// The name the user knows for a file the program touched: a temporary
// replacement ".NAME.<tag>.tmp" stands for NAME.
std::string knownName(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    if (name.size() > 22 && name[0] == '.' && name.ends_with(".tmp")) name = name.substr(1, name.size() - 22);
    return name;
}

bool sameAsClean(const Scenario& scenario, const std::string& name, const std::string& bytes,
                 const Snapshot& clean) {
    if (!scenario.tableFile.empty() && name == scenario.tableFile) return startsWithTable(bytes);
    const auto it = clean.find(name);
    return it != clean.end() && it->second == bytes;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.label; }

// The calls of a scenario's clean run are listed beside this test, one file
// a scenario, so that a call lost or added shows in review. With
// KOVA_WRITE_CALLS set the lists are written afresh instead. The transform's
// workers read and write at once, so a run of reads and writes is listed in
// sorted order.
std::vector<std::string> listed(std::vector<std::string> lines) {
    const auto moving = [](const std::string& line) {
        return line.starts_with("read ") || line.starts_with("write ");
    };
    for (auto it = lines.begin(); it != lines.end();) {
        const auto end = std::find_if_not(it, lines.end(), moving);
        std::sort(it, end);
        it = end == lines.end() ? end : end + 1;
    }
    return lines;
}

void expectCallsAsListed(const std::string& label, const std::vector<std::string>& lines) {
    const auto file =
        std::filesystem::path(KOVA_SOURCE_DIR) / "src/app/fault_injection_calls" / (label + ".txt");
    std::string recorded;
    for (const std::string& line : listed(lines)) recorded += line + "\n";
    if (std::getenv("KOVA_WRITE_CALLS")) {
        writeWholeFile(file, recorded);
        return;
    }
    const std::string kept = readWholeFile(file);
    if (kept == recorded) return;
    const auto [at, _] = std::mismatch(kept.begin(), kept.end(), recorded.begin(), recorded.end());
    const auto line = std::count(kept.begin(), at, '\n') + 1;
    ADD_FAILURE() << "the calls of " << label << " differ from " << file << " from line " << line
                  << "; run with KOVA_WRITE_CALLS=1 to list them afresh";
}

class FaultInjectionTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjectionTest, EveryFailingCallLosesNothing) {
    const Scenario& scenario = GetParam();
    Snapshot before;
    for (const auto& [name, bytes] : scenario.files) before[name] = bytes;

    CallFailer counter;
    Outcome clean;
    std::vector<std::string> failable;
    {
        TempDir dir;
        RecordedCalls recorded(dir.path(), &counter);
        clean = runScenario(scenario, dir, &recorded);
        expectCallsAsListed(scenario.label, recorded.lines);
        failable = recorded.lines;
    }
    ASSERT_EQ(clean.status, 0);
    ASSERT_GT(counter.calls(), 0);
    ASSERT_EQ(failable.size(), static_cast<std::size_t>(counter.calls()));

    int failures = 0;
    for (int call = 1; call <= counter.calls(); ++call) {
        SCOPED_TRACE("failing call " + std::to_string(call) + " of " + std::to_string(counter.calls()) +
                     ": " + failable[static_cast<std::size_t>(call - 1)]);
        TempDir dir;
        CallFailer failer(call);
        const Outcome outcome = runScenario(scenario, dir, &failer);
        if (outcome.status == 0) {
            // A failure nothing depended on, such as closing a file already
            // being discarded: the run must have done all its work.
            ASSERT_TRUE(outcome.messages.empty());
            ASSERT_EQ(outcome.after.size(), clean.after.size());
            for (const auto& [name, bytes] : outcome.after)
                ASSERT_TRUE(sameAsClean(scenario, name, bytes, clean.after)) << name;
            continue;
        }
        ++failures;
        ASSERT_EQ(outcome.status, 1);
        ASSERT_EQ(outcome.messages.size(), 1u);
        const std::string& message = outcome.messages[0];
        EXPECT_NE(message.find(std::strerror(failer.error())), std::string::npos) << message;
        EXPECT_NE(message.find(knownName(failer.failed())), std::string::npos) << message;
        for (const auto& [name, bytes] : before) {
            if (name == scenario.mayGo && !outcome.after.count(name)) continue;
            ASSERT_TRUE(outcome.after.count(name)) << name << " is gone after: " << message;
            if (outcome.after.at(name) != bytes) {
                ASSERT_TRUE(sameAsClean(scenario, name, outcome.after.at(name), clean.after))
                    << name << " changed after: " << message;
            }
        }
        for (const auto& [name, bytes] : outcome.after) {
            if (before.count(name)) continue;
            ASSERT_TRUE(sameAsClean(scenario, name, bytes, clean.after))
                << name << " left after: " << message;
        }
    }
    EXPECT_GT(failures, 0);
    std::printf("%s: failed each of %d calls in turn; %d ended the run, %d were harmless\n", scenario.label,
                counter.calls(), failures, counter.calls() - failures);
}

// Reads that return a few bytes at a time, and a signal before every call,
// change nothing: every run ends as the clean one does.
class ShortReadsAndSignals final : public FaultInjector {
public:
    int before(Call, const std::filesystem::path&) override {
        ::raise(SIGUSR1);
        return 0;
    }
    std::size_t readLimit(std::size_t wanted) override {
        return 1 + (++reads_ * 7919) % std::min<std::size_t>(wanted, 4093);
    }

private:
    std::size_t reads_ = 0;
};

extern "C" void ignoreSignal(int) {}

TEST_P(FaultInjectionTest, ShortReadsAndSignalsBetweenCallsChangeNothing) {
    const Scenario& scenario = GetParam();
    Outcome clean;
    {
        TempDir dir;
        clean = runScenario(scenario, dir, nullptr);
    }
    // No SA_RESTART: a call the signal lands in returns EINTR.
    struct sigaction handler {
    }, previous{};
    handler.sa_handler = ignoreSignal;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGUSR1, &handler, &previous);
    ShortReadsAndSignals injector;
    TempDir dir;
    const Outcome outcome = runScenario(scenario, dir, &injector);
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.messages.empty());
    ASSERT_EQ(outcome.after.size(), clean.after.size());
    for (const auto& [name, bytes] : outcome.after)
        EXPECT_TRUE(sameAsClean(scenario, name, bytes, clean.after)) << name;
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultInjectionTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.label); });

// A small tmpfs of our own, mounted while the test runs.
class SmallFileSystem {
public:
    SmallFileSystem() {
        if (::geteuid() != 0) {
            problem_ = "not root, so no file system can be mounted";
            return;
        }
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0)
            problem_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (problem_.empty()) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    const std::string& problem() const { return problem_; }
    std::filesystem::path root() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string problem_;
};

// Takes every free byte, so the next write of any size fails.
void fill(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

// The same runs on a file system that is really full: writes fail with
// ENOSPC, at whatever call the kernel chooses.
TEST(FullDiskTest, NoRunLosesAFileWhenTheDiskIsFull) {
    SmallFileSystem disk;
    if (!disk.problem().empty()) GTEST_SKIP() << "no full disk to test on: " << disk.problem();
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.label);
        const auto drive = disk.root() / "drive";
        std::filesystem::create_directory(drive);
        for (const auto& [name, bytes] : scenario.files) writeWholeFile(drive / name, bytes);
        Snapshot before = snapshot(drive);
        fill(disk.root() / "filler");

        const Outcome outcome = runOn(scenario, drive, nullptr);
        // Every run but these needs a new block on the disk.
        const std::string label = scenario.label;
        EXPECT_EQ(outcome.status, label == "Load" || label == "CreateOverAnOldFile" ? 0 : 1);
        if (outcome.status == 1) {
            ASSERT_EQ(outcome.messages.size(), 1u);
            EXPECT_NE(outcome.messages[0].find(std::strerror(ENOSPC)), std::string::npos)
                << outcome.messages[0];
            EXPECT_NE(outcome.messages[0].find(drive.string()), std::string::npos) << outcome.messages[0];
        } else {
            // Only reading, or writing where the old file had room already.
            EXPECT_EQ(outcome.status, 0);
            if (!scenario.tableFile.empty() && outcome.after.count(scenario.tableFile)) {
                EXPECT_TRUE(startsWithTable(outcome.after.at(scenario.tableFile)));
                before[scenario.tableFile] = outcome.after.at(scenario.tableFile);
            }
        }
        if (!scenario.mayGo.empty() && !outcome.after.count(scenario.mayGo)) before.erase(scenario.mayGo);
        EXPECT_TRUE(outcome.after == before)
            << "the files differ after: " << (outcome.messages.empty() ? "" : outcome.messages[0]);
        std::filesystem::remove_all(drive);
        std::filesystem::remove(disk.root() / "filler");
    }
}

}  // namespace
}  // namespace kova
