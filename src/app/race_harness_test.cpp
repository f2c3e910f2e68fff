// SPDX-License-Identifier: Apache-2.0
// Races against the real programs: while kovashield (over the headless host)
// or the kova binary works, another thread changes the directory under it:
// it flips a directory with a symbolic link to outside the drive, swaps the
// source or the table by rename, appends to or cuts the source, or plants a
// file at the output name. Afterwards nothing outside the drive may have
// changed, no source (and no planted file) may be lost, and no failure may
// have been reported as success.
//
// A few runs per attack run with the suite; KOVA_RACE_RUNS=N runs N each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/run_program.h"
#include "files/files.h"
#include "host/headless_host.h"
#include "session/program.h"
#if __has_include("files/descriptors.h")
#include "files/descriptors.h"
#endif
#include "testing/fake_font_kit.h"
#include "testing/headless_run.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"
#include "testing/typing.h"
#include "viewer/list_program.h"

// Sets a program to work on a fresh temporary directory, has the files it uses altered meanwhile,
// and judges the run by what is left on disk and by the status returned. In the tests that attack
// a source, an OpenWatch holds the attack back until the program first opens that file. An
// Attacker lives in an inner block, and leaving the block joins its thread, so the checks see a
// directory that has come to rest. The first group of tests plays typed keys through runProgramOn,
// the second spawns the kova binary. Bad outcomes are counted in a Tally, and expectClean fails
// the test if one is above zero.
extern char** environ;

namespace kova {
namespace {

namespace fs = std::filesystem;

int runsPerAttack(int normal) {
#if __has_include("files/descriptors.h")
    // KOVA_RACE_FALLBACK=1: as on kernels without openat2 and file systems
    // without unnamed files.
    const bool fallback = std::getenv("KOVA_RACE_FALLBACK") != nullptr;
    forceResolveFallback(fallback);
    forceNamedTemporaries(fallback);
#endif
    if (const char* runs = std::getenv("KOVA_RACE_RUNS")) return std::max(1, std::atoi(runs));
    return normal;
}

// The expected ciphertext, worked out here apart from the program's own mapping code.
std::string encoded(std::string_view plain) {
    static const std::string table = tableBytes();
    std::string out(plain);
    // Without the cast, a byte of 0x80 or above would be negative where char is signed and turn
    // into a huge index.
    for (char& ch : out) ch = table[static_cast<std::uint8_t>(ch)];
    return out;
}

// Whether a file is a complete encryption of plain: the header, then every
// byte mapped.
bool encrypts(const std::string& file, const std::string& plain) {
    // The size is tested first because compare throws when position 20 lies past the end of the
    // string. A plain text of 100 bytes needs a file of 120. Bytes 8 to 19 of the header are not
    // looked at.
    return file.size() == plain.size() + 20 && file.compare(0, 8, "QVX-KOVA") == 0 &&
           file.compare(20, std::string::npos, encoded(plain)) == 0;
}

// A link at the name itself is not followed and reads as empty, as a missing file does. An empty
// result never passes encrypts, which wants at least the 20 header bytes.
std::string readIfThere(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return {};
    return readWholeFile(file);
}

// A link counts as there even when it points nowhere, since the link itself is looked at.
bool there(const fs::path& file) {
    std::error_code error;
    return fs::exists(fs::symlink_status(file, error));
}

// Runs an attack on its own thread until stopped.
class Attacker {
public:
    // The thread keeps its own copy of attack, but what attack captures by reference must outlive
    // this object.
    explicit Attacker(std::function<void(const std::atomic<bool>&)> attack)
        : thread_([this, attack] { attack(stop_); }) {}
    // Destroying a std::thread that is still joinable ends the process, so the join must come
    // before the members go.
    ~Attacker() { stop(); }
    // Waits until attack returns, so attack has to test the flag in each of its loops. A second
    // call finds nothing to join.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    // Must stay above thread_: members are initialised in the order of declaration, and the new
    // thread may read the flag at once.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

void pauseMicroseconds(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// Tells when a file is first opened: the program opens a source only once
// every question has been answered, so an attack timed from there meets
// the transform, not the prompts.
class OpenWatch {
public:
    // The file must exist by now. The watch is set before the program starts, so an early open
    // waits in the queue instead of being missed.
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    // True at an open, false once stop is set. The poll gives up after 1 ms, so the attacker still
    // ends promptly when the program refuses early and never opens the file.
    bool waitForOpen(const std::atomic<bool>& stop) const {
        // The kernel fills the buffer with inotify_event records, hence the alignment. They are
        // not parsed, since an open is the only event asked for.
        alignas(inotify_event) char events[4096];
        while (!stop) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 1) > 0 && ::read(fd_, events, sizeof events) > 0) return true;
        }
        return false;
    }

private:
    int fd_;
};

const std::string enter = "\r", escape = "\x1b";

std::vector<std::string> keysToTheEnd(std::initializer_list<std::string_view> parts) {
    std::vector<std::string> out = keys(parts);
    // Whatever the run shows (a refusal, a message), keys end it.
    for (int i = 0; i < 8; ++i) out.emplace_back(escape);
    return out;
}

struct ProgramEnd {
    int status = 0;
    bool failed = false;  // a failure message was shown
    // Stays empty when entry 1 of the encode table is -1, so a run that ended without a table is
    // not counted as one that took a bad table.
    std::optional<bool> tableIsPermutation;
};

ProgramEnd runProgramOn(const fs::path& drive, const std::vector<std::string>& keys) {
    HeadlessRun run(drive, keys);
    ProgramEnd end;
    end.status = runProgram(run.program);
    end.failed = !run.host.fatalMessages().empty();
    if (run.program.table.encodeTable[1] != -1) {
        std::bitset<256> seen;
        for (const auto value : run.program.table.encodeTable)
            seen[static_cast<std::size_t>(value & 0xFF)] = true;
        end.tableIsPermutation = seen.all();
    }
    return end;
}

struct Tally {
    const char* attack;
    int runs = 0;
    int outsideChanged = 0;
    int sourcesLost = 0;
    int falseSuccesses = 0;
    int plantedLost = 0;

    void print() const {
        std::printf(
            "race | %-44s | runs %4d | outside changed %3d | sources lost %3d | failures as success %3d | "
            "planted files lost %3d\n",
            attack, runs, outsideChanged, sourcesLost, falseSuccesses, plantedLost);
    }
    void expectClean() const {
        print();
        EXPECT_EQ(outsideChanged, 0) << attack;
        EXPECT_EQ(sourcesLost, 0) << attack;
        EXPECT_EQ(falseSuccesses, 0) << attack;
        EXPECT_EQ(plantedLost, 0) << attack;
    }
};

// The views point into enter, which must therefore be defined above this line.
const auto loadKeys = {std::string_view("2"), std::string_view(enter), std::string_view("key.tbl"),
                       std::string_view(enter)};

std::vector<std::string> loadThen(std::initializer_list<std::string_view> parts) {
    std::vector<std::string> out;
    for (std::string_view part : loadKeys) {
        if (part == enter)
            out.emplace_back(part);
        else
            for (char ch : part) out.emplace_back(1, ch);
    }
    const auto rest = keysToTheEnd(parts);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// --- kovashield ----------------------------------------------------------------

TEST(RaceHarness, DirectoryFlippedToALinkOutsideTheDrive) {
    Tally tally{"program: sub flipped to a link out, encrypt+del"};
    const std::string plain = randomBytes(std::size_t{8} << 20, 1);
    for (int run = 0; run < runsPerAttack(6); ++run) {
        TempDir drive, outside;
        drive.write("KEY.TBL", tableBytes());
        drive.write("sub/big.txt", plain);
        outside.write("big.txt", "outside the drive");
        fs::create_directory_symlink(outside.path(), drive / "swap");
        const Snapshot outsideBefore = snapshot(outside.path());
        ProgramEnd end;
        {
            // From the moment the source is opened: the names have been
            // checked, the work on them begins.
            OpenWatch watch(drive / "sub/big.txt");
            Attacker attacker([&](const std::atomic<bool>& stop) {
                if (!watch.waitForOpen(stop)) return;
                const int dir = ::open(drive.path().c_str(), O_PATH | O_DIRECTORY);
                while (!stop) {
                    ::renameat2(dir, "sub", dir, "swap", RENAME_EXCHANGE);
                    pauseMicroseconds(run % 4 * 500);
                }
                ::close(dir);
            });
            end = runProgramOn(drive.path(),
                               loadThen({"3", enter, "sub\\big.txt", enter, "sub\\big.kov", enter, "y"}));
        }
        // The real directory back under its own name.
        if (fs::is_symlink(drive / "sub"))
            ::renameat2(AT_FDCWD, (drive / "sub").c_str(), AT_FDCWD, (drive / "swap").c_str(),
                        RENAME_EXCHANGE);
        ++tally.runs;
        if (snapshot(outside.path()) != outsideBefore) ++tally.outsideChanged;
        const std::string kov = readIfThere(drive / "sub/big.kov");
        if (!there(drive / "sub/big.txt") && !encrypts(kov, plain)) ++tally.sourcesLost;
        if (end.status == 0 && !end.failed && there(drive / "sub/big.kov") && !encrypts(kov, plain))
            ++tally.falseSuccesses;
    }
    tally.expectClean();
}

// Source attacks: the program encrypts big.txt with delete=Y while the
// attack runs once, at a random instant of the run.
void sourceAttack(
    Tally& tally, const std::function<bool(const fs::path& drive, const std::string& plain)>& attack,
    const std::function<bool(const fs::path& drive, const std::string& plain, bool attacked)>& lost) {
    const std::string plain = randomBytes(std::size_t{16} << 20, 2);
    std::mt19937 random(7);
    for (int run = 0; run < runsPerAttack(4); ++run) {
        TempDir drive;
        drive.write("KEY.TBL", tableBytes());
        drive.write("big.txt", plain);
        const int delay = static_cast<int>(random() % 30000);
        std::atomic<bool> attacked = false;
        ProgramEnd end;
        {
            OpenWatch watch(drive / "big.txt");
            Attacker attacker([&](const std::atomic<bool>& stop) {
                if (!watch.waitForOpen(stop)) return;
                for (int waited = 0; waited < delay && !stop; waited += 500) pauseMicroseconds(500);
                if (!stop) attacked = attack(drive.path(), plain);
            });
            end = runProgramOn(drive.path(), loadThen({"3", enter, "big.txt", enter, "big.kov", enter, "y"}));
        }
        ++tally.runs;
        if (lost(drive.path(), plain, attacked)) ++tally.sourcesLost;
        const std::string kov = readIfThere(drive / "big.kov");
        // A run that reports success without a message kept its promise:
        // what it wrote, and any plaintext it deleted, is the source as it
        // was. A source cut short under the transform must fail the run,
        // not leave a padded output.
        const bool wrote = there(drive / "big.kov") || !there(drive / "big.txt");
        if (end.status == 0 && !end.failed && wrote && !encrypts(kov, plain)) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

const std::string newVersion = "the new version, saved over the old one by rename";

// The rename puts another inode at big.txt while the program may still be reading the old one
// through its descriptor. A delete that went by name alone would then take the new version.
TEST(RaceHarness, SourceReplacedByRename) {
    Tally tally{"program: source saved over by rename, encrypt+del"};
    sourceAttack(
        tally,
        [](const fs::path& drive, const std::string&) {
            // Written in full under another name first, so the rename brings a complete file into
            // place in one step.
            writeWholeFile(drive / ".new", newVersion);
            return ::rename((drive / ".new").c_str(), (drive / "big.txt").c_str()) == 0;
        },
        [](const fs::path& drive, const std::string&, bool attacked) {
            // The new version was never encrypted: it must still be there.
            return attacked && readIfThere(drive / "big.txt") != newVersion;
        });
}

// The append leaves the same inode under the name, so the file's identity alone would not show
// that it changed.
TEST(RaceHarness, SourceAppendedTo) {
    Tally tally{"program: source appended to, encrypt+del"};
    sourceAttack(
        tally,
        [](const fs::path& drive, const std::string&) {
            // There is no O_CREAT: once the program has deleted the source the open fails, and the
            // run counts as not attacked.
            const int fd = ::open((drive / "big.txt").c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) return false;
            const bool wrote = ::write(fd, "appended", 8) == 8;
            struct stat info {};
            // Only bytes that reached a file with a name can be lost by a
            // later delete.
            const bool linked = ::fstat(fd, &info) == 0 && info.st_nlink > 0;
            ::close(fd);
            return wrote && linked;
        },
        [](const fs::path& drive, const std::string& plain, bool attacked) {
            return attacked && readIfThere(drive / "big.txt") != plain + "appended";
        });
}

TEST(RaceHarness, SourceCutShort) {
    Tally tally{"program: source cut short, encrypt+del"};
    sourceAttack(
        tally,
        [](const fs::path& drive, const std::string&) {
            // Cuts the 16 MiB source to its first 1 MiB on the same inode. If the source is
            // already deleted this fails, and the run counts as not attacked.
            return ::truncate((drive / "big.txt").c_str(), 1 << 20) == 0;
        },
        [](const fs::path& drive, const std::string& plain, bool attacked) {
            // What is left of it must stay.
            return attacked && readIfThere(drive / "big.txt") != plain.substr(0, 1 << 20);
        });
}

// No OpenWatch here: the load itself is the target, so the names are exchanged without pause from
// the start. Either file may be read, but a table left in memory must be a permutation, which 256
// times 'A' is not.
TEST(RaceHarness, TableSwappedDuringLoad) {
    Tally tally{"program: table swapped by rename during Load"};
    for (int run = 0; run < runsPerAttack(20); ++run) {
        TempDir drive;
        drive.write("KEY.TBL", tableBytes());
        drive.write("BAD.TBL", std::string(256, 'A'));
        ProgramEnd end;
        {
            Attacker attacker([&](const std::atomic<bool>& stop) {
                const int dir = ::open(drive.path().c_str(), O_PATH | O_DIRECTORY);
                while (!stop) ::renameat2(dir, "KEY.TBL", dir, "BAD.TBL", RENAME_EXCHANGE);
                ::close(dir);
            });
            end = runProgramOn(drive.path(), keysToTheEnd({"2", enter, "key.tbl", enter}));
        }
        ++tally.runs;
        if (end.tableIsPermutation && !*end.tableIsPermutation) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

TEST(RaceHarness, FilePlantedAtTheOutputName) {
    Tally tally{"program: file planted at the output name"};
    const std::string plain = randomBytes(std::size_t{16} << 20, 3);
    std::mt19937 random(11);
    for (int run = 0; run < runsPerAttack(4); ++run) {
        TempDir drive;
        drive.write("KEY.TBL", tableBytes());
        drive.write("big.txt", plain);
        const int delay = static_cast<int>(random() % 30000);
        std::atomic<bool> planted = false;
        ProgramEnd end;
        {
            OpenWatch watch(drive / "big.txt");
            Attacker attacker([&](const std::atomic<bool>& stop) {
                if (!watch.waitForOpen(stop)) return;
                for (int waited = 0; waited < delay && !stop; waited += 500) pauseMicroseconds(500);
                const int fd = ::open((drive / "big.kov").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0) return;
                planted = ::write(fd, "precious", 8) == 8;
                ::close(fd);
            });
            end = runProgramOn(drive.path(), loadThen({"3", enter, "big.txt", enter, "big.kov", enter, "y"}));
        }
        ++tally.runs;
        const std::string kov = readIfThere(drive / "big.kov");
        // Planted after the question, the file is nobody's to replace.
        if (planted && kov != "precious") ++tally.plantedLost;
        if (!there(drive / "big.txt") && !encrypts(kov, plain)) ++tally.sourcesLost;
        if (end.status == 0 && !end.failed && !encrypts(kov, plain)) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

// Links inside the drive: while the program encrypts with delete=Y (or
// writes over an old target it was allowed to replace), another user keeps
// exchanging the typed name with a link to a private file of the drive.
// The private file must never change nor go, and the file the user named
// must never be lost unencrypted.
TEST(RaceHarness, NamesFlippedWithALinkInsideTheDrive) {
    const std::string plain = randomBytes(std::size_t{4} << 20, 21);
    const std::string thesis = "the thesis, in a folder the attacker cannot enter";
    struct Attack {
        const char* label;
        const char* flipped;  // the name exchanged with the link
        std::vector<std::string> keys;
    };
    const Attack attacks[] = {
        {"program: source flipped with a link in, encrypt+del", "letter.txt",
         loadThen({"3", enter, "letter.txt", enter, "letter.kov", enter, "y"})},
        {"program: target flipped with a link in, replace", "old.kov",
         loadThen({"3", enter, "letter.txt", enter, "old.kov", enter, "y", "n"})},
    };
    for (const Attack& attack : attacks) {
        Tally tally{attack.label};
        for (int run = 0; run < runsPerAttack(6); ++run) {
            TempDir drive;
            drive.write("KEY.TBL", tableBytes());
            drive.write("letter.txt", plain);
            drive.write("old.kov", "old output");
            drive.write("private/thesis.doc", thesis);
            fs::create_symlink("private/thesis.doc", drive / "swap");
            ProgramEnd end;
            {
                Attacker attacker([&](const std::atomic<bool>& stop) {
                    const int dir = ::open(drive.path().c_str(), O_PATH | O_DIRECTORY);
                    while (!stop) {
                        ::renameat2(dir, attack.flipped, dir, "swap", RENAME_EXCHANGE);
                        pauseMicroseconds(run % 3 * 200);
                    }
                    ::close(dir);
                });
                end = runProgramOn(drive.path(), attack.keys);
            }
            ++tally.runs;
            if (readIfThere(drive / "private/thesis.doc") != thesis) ++tally.plantedLost;
            // The named file, under either name, or its encryption.
            const bool kept =
                readIfThere(drive / "letter.txt") == plain || readIfThere(drive / "swap") == plain;
            const bool encrypted = encrypts(readIfThere(drive / "letter.kov"), plain) ||
                                   encrypts(readIfThere(drive / "old.kov"), plain) ||
                                   encrypts(readIfThere(drive / "swap"), plain);
            if (!kept && !encrypted) ++tally.sourcesLost;
            if (end.status == 0 && !end.failed && std::string(attack.flipped) == "letter.txt" && !kept &&
                !encrypted)
                ++tally.falseSuccesses;
        }
        tally.expectClean();
    }
}

// The display file swapped for a link to a private file while the viewer
// shows it: leaving the viewer must not touch the private file.
TEST(RaceHarness, DisplayFileSwappedWhileTheViewerShows) {
    Tally tally{"program: display file swapped for a link"};
    const std::string plain = randomBytes(std::size_t{1} << 20, 22);
    const std::string thesis = "the thesis";
    std::atomic<int> swapped = 0;
    for (int run = 0; run < runsPerAttack(6); ++run) {
        TempDir drive;
        drive.write("KEY.TBL", tableBytes());
        drive.write("SECRET.QVX", "QVX-KOVAKEY.TBL     " + encoded(plain));
        drive.write("private/thesis.doc", thesis);
        ProgramEnd end;
        {
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ::inotify_add_watch(watch, drive.path().c_str(), IN_CLOSE_WRITE);
            Attacker attacker([&](const std::atomic<bool>& stop) {
                alignas(inotify_event) char events[4096];
                while (!stop) {
                    pollfd entry{watch, POLLIN, 0};
                    if (::poll(&entry, 1, 1) <= 0 || ::read(watch, events, sizeof events) <= 0) continue;
                    const auto* event = reinterpret_cast<const inotify_event*>(events);
                    if (event->len == 0 || std::string(event->name) != "KOVAFILE.QVX") continue;
                    pauseMicroseconds(run % 4 * 100);
                    if (::rename((drive / "KOVAFILE.QVX").c_str(), (drive / "private/moved").c_str()) == 0 &&
                        ::symlink("private/thesis.doc", (drive / "KOVAFILE.QVX").c_str()) == 0)
                        ++swapped;
                    return;
                }
            });
            end = runProgramOn(drive.path(), loadThen({"4", enter, "secret.qvx", enter, "s"}));
            ::close(watch);
        }
        ++tally.runs;
        if (readIfThere(drive / "private/thesis.doc") != thesis) ++tally.plantedLost;
    }
    std::printf("race | %-44s | swapped before the viewer ended %3d\n", tally.attack, swapped.load());
    tally.expectClean();
}

// A SIGKILL while a hidden name exists: the program runs in a child
// process, and is killed a random 0 to 300 µs after a name starting with a
// dot appears (the new file linked before its rename over the old target,
// or the source moved aside before its unlink). The old target and the
// source are large, so that freeing them is slow work. Nothing hidden may
// be left.
TEST(RaceHarness, SigkillWhileAHiddenNameExists) {
    struct Scenario {
        const char* label;
        std::vector<std::string> keys;
    };
    const std::string plain = randomBytes(std::size_t{32} << 20, 9);
    const Scenario scenarios[] = {
        {"program: SIGKILL at a hidden name, replacement",
         loadThen({"3", enter, "big.txt", enter, "old.kov", enter, "y", "n"})},
        {"program: SIGKILL at a hidden name, delete",
         loadThen({"3", enter, "big.txt", enter, "big.kov", enter, "y"})},
    };
    std::mt19937 random(17);
    for (const Scenario& scenario : scenarios) {
        Tally tally{scenario.label};
        int leftovers = 0, killed = 0;
        for (int run = 0; run < runsPerAttack(4); ++run) {
            TempDir drive;
            drive.write("KEY.TBL", tableBytes());
            drive.write("big.txt", plain);
            drive.write("old.kov", plain);
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ::inotify_add_watch(watch, drive.path().c_str(), IN_CREATE | IN_MOVED_TO);
            const pid_t child = ::fork();
            if (child == 0) {
                runProgramOn(drive.path(), scenario.keys);
                _exit(0);
            }
            const auto delay = std::chrono::microseconds(random() % 301);
            bool seen = false;
            alignas(inotify_event) char events[4096];
            int status = 0;
            while (!seen && ::waitpid(child, &status, WNOHANG) == 0) {
                pollfd entry{watch, POLLIN, 0};
                if (::poll(&entry, 1, 1) <= 0) continue;
                const ssize_t got = ::read(watch, events, sizeof events);
                for (ssize_t at = 0; at < got && !seen;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    seen = event->len > 0 && event->name[0] == '.';
                }
            }
            if (seen) {
                std::this_thread::sleep_for(delay);
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ++killed;
            }
            ::close(watch);
            ++tally.runs;
            for (const auto& entry : fs::directory_iterator(drive.path())) {
                if (entry.path().filename().string().front() != '.') continue;
                ++leftovers;
                std::printf("    left %s, killed %lld us after it appeared\n",
                            entry.path().filename().c_str(), static_cast<long long>(delay.count()));
            }
            const std::string kov = readIfThere(drive / "big.kov");
            if (!there(drive / "big.txt") && !encrypts(kov, plain)) ++tally.sourcesLost;
        }
        std::printf("race | %-44s | runs %4d | killed at a hidden name %4d | hidden names left %3d\n",
                    scenario.label, tally.runs, killed, leftovers);
        // A kill that lands between the link and the rename, two system
        // calls with nothing between them, still leaves the new file under
        // its hidden name: that instant cannot be closed, only kept short.
        // Anything slow there leaves one in almost every run; a loaded
        // machine that preempts the program between the two calls leaves
        // far fewer, so half the runs is the bound.
        EXPECT_LE(leftovers, std::max(1, tally.runs / 2)) << scenario.label;
        tally.expectClean();
    }
}

// --- kova ---------------------------------------------------------------------

struct KovaEnd {
    pid_t pid = -1;
    int status = -1;
};

// Returns while the child is still running, or -1 if it could not be started. Each child must be
// given to waitKova once, or it stays behind as a zombie.
pid_t startKova(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With the standard streams on /dev/null the child cannot wait for input, and its messages
    // stay out of the test's output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{KOVA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into the strings of argv, which must be complete before they are taken and must
    // outlive the spawn. A null pointer ends the list.
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1, so pid is used only when the result is 0.
    const int spawned = posix_spawn(&pid, KOVA_EXE, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// A child ended by a signal gives 128 plus its number, as in a shell: signal 9 gives 137. A failed
// start or wait gives -1, so 0 means only that the child itself exited with 0.
int waitKova(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RaceHarness, KovaOutputPlantedDuringTheRun) {
    Tally tally{"kova: file planted at the output name"};
    const std::string plain = randomBytes(std::size_t{16} << 20, 4);
    std::mt19937 random(13);
    for (int run = 0; run < runsPerAttack(4); ++run) {
        TempDir dir;
        dir.write("t.tbl", tableBytes());
        dir.write("big.txt", plain);
        const int delay = static_cast<int>(random() % 30000);
        const OpenWatch watch(dir / "big.txt");
        const pid_t pid = startKova({"encrypt", "-t", (dir / "t.tbl").string(), (dir / "big.txt").string(),
                                     (dir / "big.kov").string()});
        const std::atomic<bool> never = false;
        watch.waitForOpen(never);
        pauseMicroseconds(delay);
        const int fd = ::open((dir / "big.kov").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool planted = fd >= 0 && ::write(fd, "precious", 8) == 8;
        if (fd >= 0) ::close(fd);
        const int status = waitKova(pid);
        ++tally.runs;
        const std::string kov = readIfThere(dir / "big.kov");
        if (planted && kov != "precious") ++tally.plantedLost;
        if (readIfThere(dir / "big.txt") != plain) ++tally.sourcesLost;
        if (status == 0 && !encrypts(kov, plain)) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

TEST(RaceHarness, KovaTwoRunsToOneOutput) {
    Tally tally{"kova: two runs to one output name"};
    const std::string first = randomBytes(std::size_t{4} << 20, 5);
    const std::string second = randomBytes(std::size_t{4} << 20, 6);
    for (int run = 0; run < runsPerAttack(4); ++run) {
        TempDir dir;
        dir.write("t.tbl", tableBytes());
        dir.write("report.txt", first);
        dir.write("report.md", second);
        const pid_t a = startKova({"encrypt", "-t", (dir / "t.tbl").string(), (dir / "report.txt").string(),
                                   (dir / "report.kov").string()});
        const pid_t b = startKova({"encrypt", "-t", (dir / "t.tbl").string(), (dir / "report.md").string(),
                                   (dir / "report.kov").string()});
        const int statusA = waitKova(a);
        const int statusB = waitKova(b);
        ++tally.runs;
        const std::string kov = readIfThere(dir / "report.kov");
        // A script deletes each input whose run exited 0.
        if (statusA == 0 && !encrypts(kov, first)) ++tally.falseSuccesses;
        if (statusB == 0 && !encrypts(kov, second)) ++tally.falseSuccesses;
        if (readIfThere(dir / "report.txt") != first || readIfThere(dir / "report.md") != second)
            ++tally.sourcesLost;
    }
    tally.expectClean();
}

TEST(RaceHarness, KovaTableSwapped) {
    Tally tally{"kova: table swapped by rename"};
    const std::string plain = randomBytes(std::size_t{1} << 20, 8);
    for (int run = 0; run < runsPerAttack(10); ++run) {
        TempDir dir;
        dir.write("t.tbl", tableBytes());
        dir.write("bad.tbl", std::string(256, 'A'));
        dir.write("in.txt", plain);
        int status;
        {
            Attacker attacker([&](const std::atomic<bool>& stop) {
                const int at = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
                while (!stop) ::renameat2(at, "t.tbl", at, "bad.tbl", RENAME_EXCHANGE);
                ::close(at);
            });
            status = waitKova(startKova({"encrypt", "-t", (dir / "t.tbl").string(), (dir / "in.txt").string(),
                                         (dir / "out.kov").string()}));
        }
        ++tally.runs;
        if (status == 0 && !encrypts(readIfThere(dir / "out.kov"), plain)) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

TEST(RaceHarness, KovaDeleteInputFlippedWithALink) {
    Tally tally{"kova: --delete input flipped with a link"};
    const std::string plain = randomBytes(std::size_t{1} << 20, 23);
    const std::string victim = "another file of the same folder";
    for (int run = 0; run < runsPerAttack(10); ++run) {
        TempDir dir;
        dir.write("t.tbl", tableBytes());
        dir.write("in.txt", plain);
        dir.write("victim.txt", victim);
        fs::create_symlink("victim.txt", dir / "swap");
        int status;
        {
            Attacker attacker([&](const std::atomic<bool>& stop) {
                const int at = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
                while (!stop) ::renameat2(at, "in.txt", at, "swap", RENAME_EXCHANGE);
                ::close(at);
            });
            status = waitKova(startKova({"encrypt", "--delete", "-t", (dir / "t.tbl").string(),
                                         (dir / "in.txt").string(), (dir / "out.kov").string()}));
        }
        ++tally.runs;
        if (readIfThere(dir / "victim.txt") != victim) ++tally.plantedLost;
        const bool kept = readIfThere(dir / "in.txt") == plain || readIfThere(dir / "swap") == plain;
        const bool encrypted = encrypts(readIfThere(dir / "out.kov"), plain);
        if (!kept && !encrypted) ++tally.sourcesLost;
        if (status == 0 && !encrypted) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

// A stop (SIGINT) at a random instant late in kova's run: a job that
// completed (its output named and its source deleted) must not be reported
// as failed, since a script then removes the only copy.
TEST(RaceHarness, KovaStoppedAroundItsCommit) {
    Tally tally{"kova: SIGINT around the commit, --delete"};
    const std::string plain = randomBytes(std::size_t{4} << 20, 24);
    std::mt19937 random(25);
    int completedButFailed = 0;
    for (int run = 0; run < runsPerAttack(10); ++run) {
        TempDir dir;
        dir.write("t.tbl", tableBytes());
        dir.write("in.txt", plain);
        const OpenWatch watch(dir / "in.txt");
        const pid_t pid = startKova({"encrypt", "--delete", "-t", (dir / "t.tbl").string(),
                                     (dir / "in.txt").string(), (dir / "out.kov").string()});
        const std::atomic<bool> never = false;
        watch.waitForOpen(never);
        pauseMicroseconds(static_cast<int>(random() % 20000));
        ::kill(pid, SIGINT);
        const int status = waitKova(pid);
        ++tally.runs;
        const bool encrypted = encrypts(readIfThere(dir / "out.kov"), plain);
        const bool deleted = !there(dir / "in.txt");
        if (deleted && !encrypted) ++tally.sourcesLost;
        if (status == 0 && !encrypted) ++tally.falseSuccesses;
        if (status != 0 && encrypted && deleted) ++completedButFailed;
    }
    std::printf("race | %-44s | completed jobs reported as failed %3d\n", tally.attack, completedButFailed);
    EXPECT_EQ(completedButFailed, 0);
    tally.expectClean();
}

// A replacement as kova makes it keeps the old file's group and access
// list: the plaintext is shut off from whom the old file shut out.
TEST(RaceHarness, KovaReplacementKeepsGroupAndAccessList) {
    Tally tally{"kova: decrypt over a group-only file with an ACL"};
    const std::string plain = randomBytes(std::size_t{1} << 20, 26);
    // The owner rw-, user 12345 nothing, the group r--, the mask r--.
    std::string acl = {2, 0, 0, 0};
    for (const auto& [tag, perm, id] :
         {std::tuple{1, 6, ~0u}, {2, 0, 12345u}, {4, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}}) {
        for (const unsigned value : {static_cast<unsigned>(tag) | static_cast<unsigned>(perm) << 16, id})
            for (int i = 0; i < 4; ++i) acl.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    for (int run = 0; run < runsPerAttack(2); ++run) {
        TempDir dir;
        dir.write("t.tbl", tableBytes());
        dir.write("secret.kov", "QVX-KOVAT.TBL       " + encoded(plain));
        dir.write("old.txt", "old plaintext");
        ASSERT_EQ(::chown((dir / "old.txt").c_str(), 0, 4300), 0);
        ::chmod((dir / "old.txt").c_str(), 0640);
        const bool withAcl =
            ::lsetxattr((dir / "old.txt").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        const int status = waitKova(startKova({"decrypt", "-f", "-t", (dir / "t.tbl").string(),
                                               (dir / "secret.kov").string(), (dir / "old.txt").string()}));
        ++tally.runs;
        struct stat info {};
        ::lstat((dir / "old.txt").c_str(), &info);
        std::string now(256, '\0');
        const ssize_t size =
            ::lgetxattr((dir / "old.txt").c_str(), "system.posix_acl_access", now.data(), now.size());
        now.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        const bool shutOut =
            info.st_gid == 4300 && (info.st_mode & 07777) == 0640 && (!withAcl || now == acl);
        if (status == 0 && (readIfThere(dir / "old.txt") != plain || !shutOut)) ++tally.falseSuccesses;
    }
    tally.expectClean();
}

}  // namespace
}  // namespace kova
