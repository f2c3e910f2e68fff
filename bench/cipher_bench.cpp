// SPDX-License-Identifier: Apache-2.0
// Measures the transform side by side with the tools it is meant to keep up
// with: cat (the kernel's own copy), GNU tr with the same mapping, openssl's
// AES-128-CTR, kova, and the window program's own commands run headless as
// the commands call them. Every case of a round runs once, in a fresh random
// order; the figures are medians of the per-round ratios to cat, with their
// spread, so a noisy machine shows as spread rather than as a wrong ratio.
//
//   kova_bench [--quick] [--rounds N] [--sizes 1,64,1024] [--huge]
//              [--dirs /dev/shm,/var/tmp] [--quiet-only | --loaded-only]
//              [--kova-before PATH] [--batch-files N] [--no-batch]
//
// The batch rows: kova -b over N files of 1 KiB and N/10 of 64 KiB (10,000
// by default, 2,000 with --quick) beside gzip -k, ccrypt and a tr loop.
// --huge adds a 4 GiB file; --quick is 1 and 64 MiB, 3 rounds, tmpfs, quiet.
// On a disk every case starts after a syncfs (untimed): the files are page
// cached, and no case pays for the writeback of the one before.
// The loaded runs keep half the cores busy with spinning processes the
// bench starts itself. --kova-before adds an older kova binary's runs.
// Beside the smallest file, kova --version shows what starting alone costs.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cipher/byte_map.h"
#include "cipher/transform.h"
#include "commands/spinner.h"
#include "files/files.h"
#include "fonts/raster_font_kit.h"
#include "host/headless_host.h"
#include "screen/screen.h"
#include "session/program.h"
#include "table/translation_table.h"

// Turns runs of programs and library calls into wall and CPU times, then into ratios, a printed
// table and a list of met or missed goals. main fills Options and passes them to benchMain, which
// makes a temporary directory under each base directory, prepares the inputs for one size at a
// time and builds Rows whose closures each run one case and return its Cost. Costs are stored by
// round, so a case is divided by the anchor of the same round: cat in benchMain, gzip -k in
// batchRows. The medians go through Figures into Verdicts, which collects lines across all
// configurations until the end. Cases share the names IN, ENC and OUT, so they run one after
// another and OUT is cleared between them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ctrl+C or a kill ends the runs at the next case, so the files go too.
volatile sig_atomic_t stopRequested = 0;
// Only stores to a sig_atomic_t, which a handler may do at any moment. The round loops test it
// before a case and leave by return, so local destructors run and remove the temporary directory.
extern "C" void requestStop(int) { stopRequested = 1; }

// Takes a copy because sorting would break the caller's order by round. An even count averages the
// two middle values: {4, 1, 3, 2} gives 2.5, {3, 1, 2} gives 2.
double median(std::vector<double> values) {
    // batchRows passes an empty list when there is no gzip to compare with; its ratio column then
    // prints 0.00.
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What one run of a case cost: wall time, CPU time (all its threads, user
// and system) and, for a child process, its peak resident memory.
struct Cost {
    double seconds = 0;
    // User plus system time. For a spawned program it includes descendants that program has waited
    // for, so the shell loop's figure holds the time of its tr processes.
    double cpuSeconds = 0;
};

// Runs a program with stdin and stdout redirected when given, no shell; in
// the directory cwd when given.
Cost runProgram(const std::vector<std::string>& args, const fs::path& in = {}, const fs::path& out = {},
                const fs::path& cwd = {}) {
    // File actions are carried out in the child, in the order they are added, before the program
    // starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Added first, so relative paths in the later actions, and a relative program path, are looked
    // up in cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // The child opens and truncates the output itself, so creating the file is part of the timed
    // span.
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // posix_spawn wants char* but does not write to the strings. The pointers borrow from args,
    // which outlives the call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array has to end in a null pointer.
    argv.push_back(nullptr);
    // Started before the spawn, so process creation and loading count; at 1 MiB they are a visible
    // share of the figure.
    const auto start = Clock::now();
    pid_t pid;
    // Takes argv[0] as a path, with no search of PATH, which is why callers give full paths for
    // the system tools.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // Returns the usage of this one child. getrusage with RUSAGE_CHILDREN would add up all the
    // children waited for so far.
    wait4(pid, &status, 0, &usage);
    Cost cost;
    cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Whole seconds and microseconds are added separately: 1.25 s user and 0.5 s system give 1 +
    // 750000 / 1e6 = 1.75.
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A program that fails early would look very fast, so a nonzero exit or a death by signal ends
    // the bench instead of entering the medians.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    return cost;
}

// cat, then an fsync of its output: what a copy that must be on the disk
// costs.
Cost catAndSync(const fs::path& in, const fs::path& out) {
    // A second clock around both steps; it replaces the wall time that runProgram measured for cat
    // alone.
    const auto start = Clock::now();
    Cost cost = runProgram({"/usr/bin/cat"}, in, out);
    // fsync writes out the file's dirty pages whichever descriptor wrote them, so a new read-only
    // one is enough after cat has exited.
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // Only the wall time is widened. cpuSeconds stays that of cat, without the CPU spent in the
    // fsync here.
    cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return cost;
}

// Decides more than the printed name: on a disk there are syncfs calls between cases, the rows
// with a sync, the disk's own round count and wider limits. If statfs fails the directory is
// treated as a disk.
bool onTmpfs(const fs::path& dir) {
    struct statfs info {};
    return ::statfs(dir.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// A program's peak memory, measured by a small parent (GNU time): a child
// spawned by the bench itself would start from the bench's own high-water
// mark. 0 without /usr/bin/time.
long peakKibOf(const std::vector<std::string>& args, const fs::path& report) {
    // The table leaves the peak column blank for 0.
    if (!fs::exists("/usr/bin/time")) return 0;
    // %M is the peak resident size in KiB. Writing it to a file with -o keeps it apart from
    // whatever the measured program prints.
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    timed.insert(timed.end(), args.begin(), args.end());
    // time passes on the exit status of the program it ran, so a failure of that program is still
    // caught in runProgram.
    runProgram(timed);
    std::ifstream in(report);
    long kib = 0;
    in >> kib;
    return kib;
}

// RUSAGE_SELF sums all threads of this process, so the transform's workers are counted, while
// spawned children are not.
double cpuOfSelf() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Work in this process: wall and CPU time (the bench does nothing else).
Cost inProcess(const std::function<void()>& work) {
    // CPU is read outside the wall clock span at both ends: members in a braced initializer are
    // evaluated left to right, so the wall time is taken before the second getrusage.
    const double cpu = cpuOfSelf();
    const auto start = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpuOfSelf() - cpu};
}

// The seed is fixed because a second process depends on it: peakMemoryChild builds its own table
// and decrypts the ENC that the parent wrote with this one. Shuffling 0 to 255 gives a
// permutation, so the decode table is an exact inverse.
kova::TranslationTable benchTable() {
    std::array<int, 256> values;
    std::iota(values.begin(), values.end(), 0);
    std::mt19937 random(1);
    std::shuffle(values.begin(), values.end(), random);
    kova::TranslationTable table;
    for (int i = 0; i < 256; ++i) {
        // With values[5] = 200, encodeTable[5] becomes 200 and decodeTable[200] becomes 5.
        table.encodeTable[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(values[static_cast<std::size_t>(i)]);
        table.decodeTable[static_cast<std::size_t>(values[static_cast<std::size_t>(i)])] =
            static_cast<std::int16_t>(i);
    }
    return table;
}

// A fixed seed gives the same bytes on each run of the bench. The generator carries on from block
// to block, so the file is not one block repeated.
void writeRandomFile(const fs::path& file, std::int64_t size) {
    std::vector<std::uint8_t> block(1 << 20);
    std::mt19937_64 random(42);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::int64_t done = 0; done < size;) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            // The generator yields 8 bytes at a time; memcpy puts them into the byte buffer
            // without an alignment or aliasing problem.
            const std::uint64_t word = random();
            std::memcpy(block.data() + i, &word, 8);
        }
        // The last piece may be shorter than the block: 1.5 MiB would be written as 1 MiB and then
        // 0.5 MiB.
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += static_cast<std::int64_t>(n);
    }
    // A failed write leaves the stream failed and the later ones do nothing, so one look after the
    // loop notices it.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// Brings a file into the page cache.
void readThrough(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    // read reports failure on a short last block although it delivered bytes; gcount keeps the
    // loop going for that one, and the next read delivers 0 and ends it.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}

// tr's two sets for the table: every byte value, and what it becomes, as
// octal escapes so no character is special.
std::vector<std::string> trArguments(const kova::TranslationTable& table) {
    std::string from, to;
    char escape[8];
    // Going through the values in order makes position i of the first set line up with position i
    // of the second, which is how tr pairs them. Each set is 256 escapes of 4 characters.
    for (int i = 0; i < 256; ++i) {
        // Always three octal digits, so a digit that follows cannot be taken into the escape: 10
        // becomes \012.
        std::snprintf(escape, sizeof escape, "\\%03o", i);
        from += escape;
        std::snprintf(escape, sizeof escape, "\\%03o", table.encodeTable[static_cast<std::size_t>(i)]);
        to += escape;
    }
    return {"/usr/bin/tr", from, to};
}

// The program's own spinner, drawing with the program's font into a
// headless screen: it draws every step at first, then once a frame.
struct ProgramSpinner {
    // The body runs after all members are built, so the screen, fonts and program it sets up
    // already exist here.
    explicit ProgramSpinner(const fs::path& dir) : files(dir) {
        program.dialogBox.bottom = 225;
        screen.setScreenMode(kova::ScreenMode::graphics);
        fonts->registerFonts("c:\\bc7\\src\\helvb.fon");
        fonts->loadFonts("n6/n4/n2");
        fonts->selectFont(2);
    }
    // Members are built in this order and the later ones are given the earlier: the host takes the
    // screen, the fonts take screen and files, the program takes them all and the spinner takes
    // the program. Reordering them would hand out objects that are not built yet.
    kova::Screen screen;
    kova::HeadlessHost host{screen};
    kova::Files files;
    std::unique_ptr<kova::FontKit> fonts =
        kova::makeRasterFontKit(screen, files, fs::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon");
    kova::CommandInterpreter commands;
    kova::Program program{kova::Platform{screen, host, files, *fonts, commands}};
    kova::Spinner spinner{program};
};

// The window program's commands as they call the transform: Encrypt with
// keepAlive only, Decrypt with the spinner turning too.
struct WindowCommands {
    // The callbacks below hold this object's address, so it must stay where it was built; both
    // users keep it as a local variable.
    explicit WindowCommands(const fs::path& dir) : spinner(dir), files(dir) {
        encryptOptions.keepAlive = [this] { spinner.host.keepAlive(); };
        decryptOptions.keepAlive = [this] { spinner.host.keepAlive(); };
    }
    // The names are looked up in the directory given to Files: benchMain passes "ENC" here and
    // then reads dir / "ENC".
    void encrypt(const std::string& from, const std::string& to, const kova::TranslationTable& table,
                 const std::string& header) {
        kova::encryptFile(files, from, to, table, header, encryptOptions);
    }
    void decrypt(const std::string& from, const std::string& to, const kova::TranslationTable& table,
                 const std::string& header) {
        // A fresh spinner per run, as the command makes one.
        kova::Spinner turning(spinner.program);
        // Refers to the local spinner, so it is valid only during this call. The next decrypt
        // replaces it before the transform runs again, and encrypt uses a separate options object
        // that has no such step.
        decryptOptions.progressStep = [&] { turning.advance(); };
        kova::decryptFile(files, from, to, table, header, decryptOptions);
        // Part of the timed work, as inProcess wraps the whole of decrypt.
        turning.finish();
    }
    ProgramSpinner spinner;
    // Separate from the spinner's own Files, though both are rooted in the same directory.
    kova::Files files;
    kova::CipherOptions encryptOptions, decryptOptions;
};

// The kova runs use a table file of the same name. benchMain compares whole outputs of both,
// headers included, so the two names have to agree.
std::string benchHeader() {
    std::string header = kova::initialHeader();
    kova::setTableName(header, "BENCH.TBL");
    return header;
}

// The peak-memory child: one command's run, nothing else, in a fresh process.
int peakMemoryChild(const fs::path& dir, const std::string& what, const std::string& from,
                    const std::string& to) {
    // The table and header are built anew here rather than passed over; both come out the same as
    // the parent's. The names in from and to are relative to dir.
    WindowCommands commands(dir);
    if (what == "encrypt")
        commands.encrypt(from, to, benchTable(), benchHeader());
    else
        commands.decrypt(from, to, benchTable(), benchHeader());
    return 0;
}

// Spinning processes on some of the cores, for as long as it lives.
class BackgroundLoad {
public:
    // A failed fork is passed over, so there may be fewer processes than asked for; with 0 there
    // is no load at all.
    explicit BackgroundLoad(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            // The child never leaves this branch. If it did, it would run the parent's code and
            // destructors, including the one that deletes the temporary directory.
            if (pid == 0) {
                // Covers the ways out that skip the destructor, such as std::exit in runProgram:
                // the kernel kills the child when its parent dies.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The empty volatile asm counts as a side effect, without which the compiler may
                // assume that the endless loop ends.
                for (;;) asm volatile("");
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BackgroundLoad() {
        // SIGKILL, because the children inherit the handler for SIGTERM, which would only set
        // their copy of the flag. All are killed before the first wait, so none keeps spinning
        // while another is reaped.
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    // A copy would kill and wait for the same process ids a second time, when they might already
    // belong to other processes.
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Reads both files in step, one block at a time. The skips leave out a prefix: the tr check passes
// 20 for ENC, because tr's output has no header in front.
bool sameFiles(const fs::path& a, const fs::path& b, std::int64_t skipA = 0, std::int64_t skipB = 0) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    x.seekg(skipA);
    y.seekg(skipB);
    std::vector<char> p(1 << 20), q(1 << 20);
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        // Different lengths show up here: with 1.5 MiB against 1.5 MiB + 1 byte, the second pair
        // of reads gives 524288 and 524289.
        if (x.gcount() != y.gcount()) return false;
        if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        // Reached only with equal counts, so 0 means that both files have ended with no difference
        // found.
        if (x.gcount() == 0) return true;
    }
}

std::string sizeName(std::int64_t mib) {
    return mib >= 1024 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
}

// 0.0123 gives "12.3 ms" and 1 gives "1.00 s".
std::string secondsText(double s) {
    char text[32];
    if (s < 1)
        std::snprintf(text, sizeof text, "%.1f ms", s * 1000);
    else
        std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

struct Options {
    std::vector<fs::path> dirs = {"/dev/shm", "/var/tmp"};
    // The first entry also carries the start-up rows, so the order matters, not just the values.
    std::vector<std::int64_t> sizesMib = {1, 64, 1024};
    int rounds = 10;
    // A virtual disk stalls now and then: one row's rounds swing by 3 x, and
    // ten of them did not settle its median. Without --rounds a disk gets more.
    int diskRounds = 20;
    // quiet and loaded switch the two configurations separately; with both off, the loops over
    // them skip the timed file runs.
    bool quiet = true;
    bool loaded = true;
    // Empty means no rows for an older binary.
    std::string kovaBefore;
    int batchFiles = 10000;  // of 1 KiB, and a tenth as many of 64 KiB; 0: no batch rows
};

// One row of results: the case's costs, round by round.
struct Row {
    // Also the key into Figures and the peaks, and the goals look figures up by the same text. A
    // changed name has to be changed there too, since a lookup of an unknown key in those maps
    // yields 0.
    std::string name;
    // Refers to locals of the loop over sizes, so a Row must not outlive the iteration that built
    // it.
    std::function<Cost()> run;
    // Index r is the same round in each row; the ratios depend on that pairing.
    std::vector<Cost> costs;
};

// What the goals are judged on, per configuration and size.
struct Figures {
    std::map<std::string, double> ratio;  // median ratio to cat
    std::map<std::string, double> cpu;    // median CPU seconds
    std::map<std::string, long> peakKib;
};

// One object is passed through all directories, sizes and loads, and its lines are printed after
// the last table.
struct Verdicts {
    std::vector<std::string> lines;
    void add(bool met, const std::string& what) {
        lines.push_back(std::string(met ? "met    " : "MISSED ") + what);
    }
};

// The batch form against the tools a user would use on many small files,
// each case in a fresh copy of the files (made untimed); medians of the
// per-round ratios to gzip -k.
void batchRows(const fs::path& dir, bool tmpfs, bool loaded, const std::string& config,
               const Options& options, const std::string& kova, const std::string& tbl,
               const kova::TranslationTable& table, Verdicts& verdicts) {
    const std::string ccrypt = fs::exists("/usr/bin/ccrypt") ? "/usr/bin/ccrypt" : "";
    const bool haveGzip = fs::exists("/usr/bin/gzip");
    // Element 0 is the program's path; 1 and 2 are the two sets that the shell loop takes as
    // arguments.
    const auto tr = trArguments(table);
    struct Set {
        int files;
        std::size_t bytes;
    };
    // syncfs needs only some descriptor on the file system, and the directory's own will do.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The default of 10000 gives about 10 MB in small files and 1,000 larger ones with about 66
    // MB. The max keeps one larger file when N is below 10.
    for (const Set set :
         {Set{options.batchFiles, 1024}, Set{std::max(1, options.batchFiles / 10), 64 << 10}}) {
        const fs::path plain = dir / "batch-plain", encrypted = dir / "batch-enc", work = dir / "batch-work";
        std::error_code ignored;
        fs::remove_all(plain, ignored);
        fs::remove_all(encrypted, ignored);
        fs::create_directories(plain);
        std::vector<std::string> names, encNames;
        // Seeded by the number of files, so a batch has the same contents each time it is made.
        std::mt19937_64 random(set.files);
        std::string bytes(set.bytes, '\0');
        for (int i = 0; i < set.files; ++i) {
            char name[16];
            // File 42 is F00042, and F00042.kov once encrypted.
            std::snprintf(name, sizeof name, "F%05d", i);
            names.push_back(name);
            encNames.push_back(std::string(name) + ".kov");
            for (auto& b : bytes) b = static_cast<char>(random());
            std::ofstream(plain / name, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        {
            // Makes the input for the decrypt cases with the binary under test. Its outputs land
            // beside the plain files.
            std::vector<std::string> args = {kova, "encrypt", "-b", "-t", tbl};
            args.insert(args.end(), names.begin(), names.end());
            runProgram(args, {}, {}, plain);
            fs::create_directories(encrypted);
            // Moved out so that plain holds plain files only. A stray .kov there would be copied
            // into the work directory of each encrypt case.
            for (const auto& n : encNames) fs::rename(plain / n, encrypted / n);
        }
        // Takes args by value and returns the extended copy. The names are bare, so one argument
        // list fits each fresh work directory that a case is run in.
        const auto command = [&](std::vector<std::string> args, const std::vector<std::string>& files) {
            args.insert(args.end(), files.begin(), files.end());
            return args;
        };
        struct Case {
            std::string name;
            std::vector<std::string> args;
            // Chooses which prepared directory is copied to work before the run.
            bool fromEncrypted;
        };
        std::vector<Case> cases;
        // Has to stay the first case: the ratios below divide by costs[0].
        if (haveGzip) cases.push_back({"gzip -k", command({"/usr/bin/gzip", "-k"}, names), false});
        // What deleting costs the file system: gzip without -k deletes too.
        if (haveGzip) cases.push_back({"gzip (deletes its input)", command({"/usr/bin/gzip"}, names), false});
        if (!ccrypt.empty())
            cases.push_back(
                {"ccrypt -e (in place)", command({ccrypt, "-e", "-K", "bench key"}, names), false});
        // The arguments after the script become $0 ("sh"), $1 and $2 (the two sets) and then the
        // files; shift 2 leaves only the files for the loop. It starts one tr per file, so process
        // creation is a large part of its time.
        cases.push_back(
            {"tr, a shell loop",
             command({"/bin/sh", "-c",
                      "a=$1 b=$2; shift 2; for f; do /usr/bin/tr \"$a\" \"$b\" < \"$f\" > \"$f.tr\"; done",
                      "sh", tr[1], tr[2]},
                     names),
             false});
        // The suffix keeps the older binary's rows apart in ratioOf. The goals look up the names
        // without a suffix, so only the current binary is judged.
        const auto kovaCases = [&](const std::string& exe, const std::string& suffix) {
            cases.push_back(
                {"kova encrypt -b" + suffix, command({exe, "encrypt", "-b", "-t", tbl}, names), false});
            cases.push_back(
                {"kova decrypt -b" + suffix, command({exe, "decrypt", "-b", "-t", tbl}, encNames), true});
            cases.push_back({"kova encrypt -b --delete" + suffix,
                             command({exe, "encrypt", "-b", "--delete", "-t", tbl}, names), false});
            cases.push_back({"kova decrypt -b --delete" + suffix,
                             command({exe, "decrypt", "-b", "--delete", "-t", tbl}, encNames), true});
        };
        kovaCases(kova, "");
        if (!options.kovaBefore.empty()) kovaCases(options.kovaBefore, ", before");

        std::vector<std::vector<Cost>> costs(cases.size());
        // Indices are shuffled, not the cases, so costs[k] keeps belonging to cases[k] and the
        // anchor stays at 0.
        std::vector<std::size_t> order(cases.size());
        std::iota(order.begin(), order.end(), 0);
        // Seeded from the set and the load, so the sequence of orders can be repeated from run to
        // run.
        std::mt19937 shuffler(static_cast<unsigned>(set.files + loaded));
        // At most 3 rounds, however many were asked for: 10 becomes 3, 2 stays 2.
        const int rounds = std::max(1, std::min(options.rounds, 3));
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (const std::size_t k : order) {
                if (stopRequested) return;
                // Cases add files, delete their inputs or change them in place, so none can start
                // from what the last one left. fs::copy then creates the directory and copies its
                // files, one level deep, which is enough for a flat batch.
                fs::remove_all(work, ignored);
                fs::copy(cases[k].fromEncrypted ? encrypted : plain, work);
                // Writes out the fresh copy first, so its dirty pages are not written back during
                // the timed run.
                if (!tmpfs) syncfs(dirFd);
                costs[k].push_back(runProgram(cases[k].args, {}, {}, work));
                // Checked after the timing, in the first round, on the last file of the batch,
                // against what the setup run produced. A difference is printed and the runs go on.
                if (round == 0 && cases[k].name == "kova encrypt -b" &&
                    !sameFiles(work / encNames.back(), encrypted / encNames.back()))
                    std::printf("WRONG OUTPUT in the batch of %d files\n", set.files);
            }
        }
        fs::remove_all(work, ignored);
        fs::remove_all(plain, ignored);
        fs::remove_all(encrypted, ignored);

        const std::string what =
            std::to_string(set.files) + " files of " + std::to_string(set.bytes >> 10) + " KiB";
        std::printf("\n== %s, batch of %s ==\n", config.c_str(), what.c_str());
        std::printf("%-34s %9s %15s %10s %10s %10s\n", "", "x gzip -k", "[min-max]", "s", "us a file",
                    "CPU s");
        std::map<std::string, double> ratioOf;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            std::vector<double> ratios, seconds, cpu;
            for (std::size_t r = 0; r < costs[k].size(); ++r) {
                // Both costs are from round r, so a slow spell of the machine that spans the round
                // largely cancels out: 1.0 s against 2.0 s and 1.2 s against 2.4 s both give 0.5.
                if (haveGzip) ratios.push_back(costs[k][r].seconds / costs[0][r].seconds);
                seconds.push_back(costs[k][r].seconds);
                cpu.push_back(costs[k][r].cpuSeconds);
            }
            // Stays empty without gzip: the ratios are then empty, and min_element would return an
            // end iterator that must not be read.
            char spread[40] = "";
            if (haveGzip)
                std::snprintf(spread, sizeof spread, "[%.2f-%.2f]",
                              *std::min_element(ratios.begin(), ratios.end()),
                              *std::max_element(ratios.begin(), ratios.end()));
            ratioOf[cases[k].name] = median(ratios);
            // The time per file is in microseconds: 1.5 s for 10,000 files prints 150.
            std::printf("%-34s %9.2f %15s %10.3f %10.0f %10.3f\n", cases[k].name.c_str(), median(ratios),
                        spread, median(seconds), median(seconds) / set.files * 1e6, median(cpu));
        }
        std::fflush(stdout);
        // Without an anchor the ratios are 0 and each goal would count as met, so none is judged.
        if (!haveGzip) continue;
        for (const char* name :
             {"kova encrypt -b", "kova decrypt -b", "kova encrypt -b --delete", "kova decrypt -b --delete"}) {
            // The delete forms are also held against gzip -k, which deletes nothing, hence the
            // wider limit.
            const double limit = std::string_view(name).ends_with("--delete") ? 3.0 : 1.5;
            char text[200];
            std::snprintf(text, sizeof text, "%s <= %.1f x gzip -k (%.2f), %s, %s", name, limit,
                          ratioOf[name], config.c_str(), what.c_str());
            verdicts.add(ratioOf[name] <= limit, text);
        }
    }
    ::close(dirFd);
}

int benchMain(const Options& options) {
    const auto table = benchTable();
    const std::string header = benchHeader();
    const std::string kova = KOVA_EXE;
    // Resolved to a real path because it is later run under time, where /proc/self/exe would name
    // the process that opens it, not the bench.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const bool haveOpenssl = fs::exists("/usr/bin/openssl");
    const bool haveTr = fs::exists("/usr/bin/tr");
    // hardware_concurrency may return 0 when the count is unknown. With one core, cores / 2 is 0
    // and the loaded runs have no spinning process.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf(
        "Kovashield benchmark: %d rounds (%d on a disk), medians of per-round ratios to cat [min-max];"
        " %d cores; %s mapping; %d transform workers for a large body\n",
        options.rounds, options.diskRounds, cores, kova::mapKernelName(kova::mapKernel()),
        kova::bodyWorkers(std::int64_t{1} << 30));
    if (!haveOpenssl) std::printf("(no /usr/bin/openssl: its rows are skipped)\n");
    Verdicts verdicts;
    std::map<std::string, Figures> all;  // by "fs load size"

    for (const fs::path& base : options.dirs) {
        std::string pattern = (base / "kova-bench-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, so pattern holds the real name afterwards.
        // A base directory where this fails is reported and left out.
        if (!mkdtemp(pattern.data())) {
            std::perror(base.c_str());
            continue;
        }
        const fs::path dir = pattern;
        // Runs on each way out of this iteration, the early return after a signal included. The
        // error_code form keeps remove_all from throwing inside a destructor.
        struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(dir, ignored);
            }
        } cleanup{dir};
        const bool tmpfs = onTmpfs(dir);
        const std::string fsName = tmpfs ? "tmpfs" : "disk";
        {
            // The braces close the stream, which flushes the file before a kova process reads it.
            std::ofstream tbl(dir / "BENCH.TBL", std::ios::binary);
            // Just the 256 encode values, one byte each. The decrypt runs are given this same
            // file.
            for (const auto v : table.encodeTable) tbl.put(static_cast<char>(v));
        }
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        WindowCommands commands(dir);
        const std::string tbl = (dir / "BENCH.TBL").string();
        const auto tr = trArguments(table);
        const fs::path in = dir / "IN", enc = dir / "ENC", out = dir / "OUT";

        for (const std::int64_t mib : options.sizesMib) {
            writeRandomFile(in, mib << 20);
            // Untimed. ENC is the input of the decrypt cases and the reference that the other
            // outputs are compared with.
            commands.encrypt("IN", "ENC", table, header);
            readThrough(in);
            readThrough(enc);
            // The closures added below capture by reference; everything they use is declared
            // before rows and so lives longer.
            std::vector<Row> rows;
            rows.push_back({"cat in > out", [&] { return runProgram({"/usr/bin/cat"}, in, out); }, {}});
            rows.push_back({"kova encrypt",
                            [&] {
                                return runProgram({kova, "encrypt", "-t", tbl, in, out});
                            },
                            {}});
            rows.push_back({"kova decrypt",
                            [&] {
                                return runProgram({kova, "decrypt", "-t", tbl, enc, out});
                            },
                            {}});
            rows.push_back({"kova encrypt < in > out",
                            [&] {
                                return runProgram({kova, "encrypt", "-t", tbl}, in, out);
                            },
                            {}});
            rows.push_back({"kova decrypt < in > out",
                            [&] {
                                return runProgram({kova, "decrypt", "-t", tbl}, enc, out);
                            },
                            {}});
            if (!tmpfs) {
                rows.push_back({"cat in > out + fsync", [&] { return catAndSync(in, out); }, {}});
                // Replacing a file: the output is synced before it takes the name.
                rows.push_back({"kova encrypt -f over a file",
                                [&] {
                                    { std::ofstream(out) << "old"; }
                                    // Not in the figure, since only the Cost of runProgram is
                                    // returned. The round loop removes OUT before the case, so the
                                    // old file has to be made and written out here.
                                    syncfs(dirFd);
                                    return runProgram({kova, "encrypt", "-f", "-t", tbl, in, out});
                                },
                                {}});
            }
            // Runs inside the bench, so unlike the spawned cases it pays nothing for starting a
            // process. The names are relative to the directory that commands was built with.
            rows.push_back({"window Encrypt (headless)",
                            [&] { return inProcess([&] { commands.encrypt("IN", "OUT", table, header); }); },
                            {}});
            rows.push_back({"window Decrypt (headless)",
                            [&] { return inProcess([&] { commands.decrypt("ENC", "OUT", table, header); }); },
                            {}});
            if (haveTr) rows.push_back({"GNU tr, same mapping", [&] { return runProgram(tr, in, out); }, {}});
            if (haveOpenssl)
                rows.push_back({"openssl enc -aes-128-ctr",
                                [&] {
                                    return runProgram({"/usr/bin/openssl", "enc", "-aes-128-ctr", "-K",
                                                       "000102030405060708090a0b0c0d0e0f", "-iv",
                                                       "0f0e0d0c0b0a09080706050403020100", "-in", in, "-out",
                                                       out});
                                },
                                {}});
            // Start-up alone, beside the smallest file: what a script pays per call.
            if (mib == options.sizesMib.front()) {
                rows.push_back({"kova --version (start only)",
                                [&] {
                                    return runProgram({kova, "--version"}, {}, "/dev/null");
                                },
                                {}});
                if (!options.kovaBefore.empty())
                    rows.push_back({"kova --version, before",
                                    [&] {
                                        return runProgram({options.kovaBefore, "--version"}, {}, "/dev/null");
                                    },
                                    {}});
            }
            if (!options.kovaBefore.empty()) {
                rows.push_back({"kova encrypt, before",
                                [&] {
                                    return runProgram({options.kovaBefore, "encrypt", "-t", tbl, in, out});
                                },
                                {}});
                rows.push_back({"kova decrypt, before",
                                [&] {
                                    return runProgram({options.kovaBefore, "decrypt", "-t", tbl, enc, out});
                                },
                                {}});
            }

            // The outputs are what they should be, once per size.
            runProgram({kova, "encrypt", "-t", tbl, in, out});
            // The whole file is compared, header included, so the command line and the window code
            // must produce identical bytes.
            const bool kovaSame = sameFiles(out, enc);
            fs::remove(out);
            if (haveTr) runProgram(tr, in, out);
            // Passes when there is no tr. Otherwise OUT is compared from its start with ENC from
            // byte 20, where the mapped body begins.
            const bool trSame = !haveTr || sameFiles(out, enc, 0, 20);
            fs::remove(out);
            commands.decrypt("ENC", "OUT", table, header);
            const bool backSame = sameFiles(out, in);
            fs::remove(out);
            // A mismatch is printed but does not stop the timing; each flag is 1 for a match.
            if (!kovaSame || !trSame || !backSame)
                std::printf("WRONG OUTPUT at %s: kova %d, tr %d, decrypt %d\n", sizeName(mib).c_str(),
                            kovaSame, trSame, backSame);

            // Peak memory of ours, each in a fresh process under a small parent.
            std::map<std::string, long> peaks;
            const fs::path report = dir / "PEAK";
            peaks["kova encrypt"] = peakKibOf({kova, "encrypt", "-t", tbl, in, out}, report);
            fs::remove(out);
            peaks["kova decrypt"] = peakKibOf({kova, "decrypt", "-t", tbl, enc, out}, report);
            fs::remove(out);
            // Starts this program again in its child mode. main expects exactly this order:
            // directory, command, input name, output name.
            peaks["window Encrypt (headless)"] =
                peakKibOf({self, "--peak-memory-child", dir, "encrypt", "IN", "OUT"}, report);
            fs::remove(out);
            peaks["window Decrypt (headless)"] =
                peakKibOf({self, "--peak-memory-child", dir, "decrypt", "ENC", "OUT"}, report);
            fs::remove(out);
            fs::remove(report);

            for (const bool loaded : {false, true}) {
                if ((loaded && !options.loaded) || (!loaded && !options.quiet)) continue;
                // Empty in the quiet pass. In the loaded pass its destructor also stops the
                // processes if a signal makes the function return from within the rounds.
                std::optional<BackgroundLoad> load;
                // Half the cores, rounded down: 8 gives 4 processes.
                if (loaded) load.emplace(cores / 2);
                // The rows serve both passes, and quiet costs left in place would be mixed into
                // the loaded medians.
                for (auto& row : rows) row.costs.clear();
                std::vector<std::size_t> order(rows.size());
                std::iota(order.begin(), order.end(), 0);
                // A different but repeatable sequence per size and load: 64 MiB gives seed 448
                // quiet and 449 loaded.
                std::mt19937 shuffler(static_cast<unsigned>(mib * 7 + loaded));
                const int rounds = tmpfs ? options.rounds : options.diskRounds;
                for (int round = 0; round < rounds; ++round) {
                    std::shuffle(order.begin(), order.end(), shuffler);
                    for (const std::size_t k : order) {
                        // 130 is the shell's usual status for an end by SIGINT (128 + 2); it is
                        // returned for SIGTERM as well.
                        if (stopRequested) return 130;
                        std::error_code ignored;
                        // Done before the clock starts; otherwise the case would pay for freeing
                        // the previous output when it truncates the file.
                        fs::remove(out, ignored);
                        // The last case's dirty pages written out first, untimed,
                        // so no case pays for another's writeback.
                        if (!tmpfs) syncfs(dirFd);
                        rows[k].costs.push_back(rows[k].run());
                    }
                }
                fs::remove(out);
                // Stops the spinning processes as soon as the timing is over, before the figures
                // are worked out.
                load.reset();

                const std::string config =
                    fsName + " (" + base.string() + "), " + (loaded ? "loaded" : "quiet");
                std::printf("\n== %s, %s, cat takes %s ==\n", config.c_str(), sizeName(mib).c_str(),
                            secondsText(median([&] {
                                std::vector<double> v;
                                for (const auto& c : rows[0].costs) v.push_back(c.seconds);
                                return v;
                            }()))
                                .c_str());
                std::printf("%-28s %8s %15s %10s %10s\n", "", "x cat", "[min-max]", "CPU s", "peak MiB");
                Figures& figures = all[fsName + (loaded ? " loaded " : " quiet ") + std::to_string(mib)];
                for (const auto& row : rows) {
                    std::vector<double> ratios, cpu;
                    for (std::size_t r = 0; r < row.costs.size(); ++r) {
                        // Dividing round by round, with cat at 0.50 s and 0.40 s and a case at
                        // 0.60 s and 0.44 s, gives 1.2 and 1.1 and a median of 1.15.
                        ratios.push_back(row.costs[r].seconds / rows[0].costs[r].seconds);
                        cpu.push_back(row.costs[r].cpuSeconds);
                    }
                    // Only four rows have a peak; count keeps the lookup from adding entries for
                    // the others.
                    const long peak = peaks.count(row.name) ? peaks[row.name] : 0;
                    const double m = median(ratios);
                    char spread[40];
                    // min_element needs at least one ratio. main keeps both round counts at 1 or
                    // more, and a stopped run has returned before this point.
                    std::snprintf(spread, sizeof spread, "[%.2f-%.2f]",
                                  *std::min_element(ratios.begin(), ratios.end()),
                                  *std::max_element(ratios.begin(), ratios.end()));
                    char peakText[16] = "";
                    if (peak > 0)
                        std::snprintf(peakText, sizeof peakText, "%.1f", static_cast<double>(peak) / 1024);
                    std::printf("%-28s %8.2f %15s %10.3f %10s\n", row.name.c_str(), m, spread, median(cpu),
                                peakText);
                    figures.ratio[row.name] = m;
                    figures.cpu[row.name] = median(cpu);
                    figures.peakKib[row.name] = peak;
                }
                std::fflush(stdout);

                // The goals for this configuration.
                const char* ours[] = {"kova encrypt",
                                      "kova decrypt",
                                      "kova encrypt < in > out",
                                      "kova decrypt < in > out",
                                      "window Encrypt (headless)",
                                      "window Decrypt (headless)"};
                const std::string where = config + ", " + sizeName(mib);
                // The text shows two decimals but the comparison uses the full value, so a ratio
                // of 1.104 against a limit of 1.10 prints as 1.10 and is missed.
                const auto judge = [&](const char* name, double limit, const char* anchor = "cat") {
                    const double ratio = figures.ratio[name];
                    char text[200];
                    std::snprintf(text, sizeof text, "%s <= %.2f x %s (%.2f), %s", name, limit, anchor, ratio,
                                  where.c_str());
                    verdicts.add(ratio <= limit, text);
                };
                // From 64 MiB up the limit is 1.5 loaded, 1.10 quiet on tmpfs and 1.3 quiet on a
                // disk. Below that it is 2.0 for a window command or under load, else 1.3. Window
                // Encrypt, quiet on tmpfs, is thus held to 2.0 at 1 MiB and 1.10 at 64 MiB.
                for (const char* name : ours) {
                    const bool window = std::string_view(name).starts_with("window");
                    if (mib >= 64)
                        judge(name, loaded ? 1.5 : tmpfs ? 1.10 : 1.3);
                    else
                        judge(name, window || loaded ? 2.0 : 1.3);
                }
                if (!tmpfs) {
                    // Where a sync is needed, against cat and the same sync.
                    const double withSync =
                        figures.ratio["kova encrypt -f over a file"] / figures.ratio["cat in > out + fsync"];
                    // withSync is a quotient of two medians, both relative to cat, not a median of
                    // per-round quotients: 2.2 over 2.0 gives 1.10, which meets 1.15.
                    const double limit = loaded ? 1.5 : mib >= 64 ? 1.15 : 1.3;
                    char text[200];
                    std::snprintf(text, sizeof text,
                                  "kova encrypt -f over a file <= %.2f x cat + fsync (%.2f), %s", limit,
                                  withSync, where.c_str());
                    verdicts.add(withSync <= limit, text);
                }
                if (mib >= 64) {
                    const double d = figures.cpu["kova decrypt"], e = figures.cpu["kova encrypt"];
                    char text[200];
                    std::snprintf(text, sizeof text,
                                  "kova decrypt CPU <= 1.2 x encrypt's (%.3f / %.3f s), %s", d, e,
                                  where.c_str());
                    // The extra 0.01 s keeps very short CPU times from failing on measurement
                    // noise: with encrypt at 0.020 s, decrypt may take 0.034 s.
                    verdicts.add(d <= 1.2 * e + 0.01, text);
                }
                for (const char* other : {"GNU tr, same mapping", "openssl enc -aes-128-ctr"}) {
                    // The row is absent when the tool is not installed. Reading it with [] would
                    // create a ratio of 0 that none of ours could beat.
                    if (!figures.ratio.count(other)) continue;
                    double slowest = 0;
                    // The goal holds only if the slowest of the six is still strictly faster than
                    // the other tool.
                    for (const char* name : ours) slowest = std::max(slowest, figures.ratio[name]);
                    char text[200];
                    std::snprintf(text, sizeof text, "all of ours faster than %s (%.2f vs %.2f), %s", other,
                                  slowest, figures.ratio[other], where.c_str());
                    verdicts.add(slowest < figures.ratio[other], text);
                }
                // Judged only on large quiet runs, where the start-up that only the kova process
                // pays weighs little beside the transform.
                if (mib >= 1024 && !loaded) {
                    const double w = figures.cpu["window Decrypt (headless)"],
                                 k = figures.cpu["kova decrypt"];
                    char text[200];
                    std::snprintf(
                        text, sizeof text,
                        "window Decrypt (headless) CPU within 1.2 x kova's (%.3f / %.3f s = %.2f), %s", w, k,
                        w / k, where.c_str());
                    verdicts.add(w <= 1.2 * k, text);
                }
            }
            // Removed before the next size is written, so the sizes do not add up in the
            // directory, which on tmpfs takes memory.
            fs::remove(in);
            fs::remove(enc);
        }
        if (options.batchFiles > 0) {
            for (const bool loaded : {false, true}) {
                if ((loaded && !options.loaded) || (!loaded && !options.quiet)) continue;
                // A new load per pass, stopped at the end of the iteration. It also spins during
                // the untimed setup in batchRows.
                std::optional<BackgroundLoad> load;
                if (loaded) load.emplace(cores / 2);
                batchRows(dir, tmpfs, loaded,
                          fsName + " (" + base.string() + "), " + (loaded ? "loaded" : "quiet"), options,
                          kova, tbl, table, verdicts);
            }
        }
        ::close(dirFd);
    }

    // In memory: a block that stays in the cache, mapped over and over.
    constexpr std::size_t blockBytes = 64 << 10;
    // 40,000 passes over 64 KiB are about 2.62 GB per measurement, so 0.5 s means 5.24 GB/s, in
    // units of 1e9 bytes.
    constexpr int rounds = 40000;
    const auto memory = [](std::size_t size) {
        // aligned_alloc memory has to be released with free, hence the deleter. The size should be
        // a multiple of the alignment; 64 KiB is 16 times 4096.
        return std::unique_ptr<std::uint8_t, decltype(&std::free)>(
            static_cast<std::uint8_t*>(std::aligned_alloc(4096, size)), &std::free);
    };
    const auto inMemory = memory(blockBytes), outMemory = memory(blockBytes);
    const std::span<std::uint8_t> inBytes(inMemory.get(), blockBytes), outBytes(outMemory.get(), blockBytes);
    std::mt19937 random(3);
    for (auto& b : inBytes) b = static_cast<std::uint8_t>(random());
    // Touches the output pages beforehand, so the first measurement does not include their page
    // faults.
    std::memset(outBytes.data(), 0, blockBytes);
    const auto bytes = kova::byteTableFrom(table.encodeTable);
    // Takes the median of five measurements. The call through std::function happens once per 64
    // KiB block, so its cost hardly shows.
    auto throughput = [&](const std::function<void(const std::uint8_t*, std::uint8_t*)>& work) {
        std::vector<double> rates;
        for (int r = 0; r < 5; ++r) {
            const double s = inProcess([&] {
                                 for (int i = 0; i < rounds; ++i) {
                                     work(inBytes.data(), outBytes.data());
                                     // Tells the compiler that the output may be read here.
                                     // Otherwise it could drop passes whose result the next one
                                     // overwrites.
                                     asm volatile("" : : "r"(outBytes.data()) : "memory");
                                 }
                             }).seconds;
            rates.push_back(static_cast<double>(blockBytes) * rounds / s / 1e9);
        }
        return median(rates);
    };
    // A plain copy of the same block, as a yardstick for what the core can move without mapping.
    const double memcpyRate =
        throughput([&](const std::uint8_t* i, std::uint8_t* o) { std::memcpy(o, i, blockBytes); });
    // Only kernels this CPU can run get an entry, so a missing key is what the table below prints
    // as "(no CPU)".
    std::map<kova::MapKernel, double> rates;
    for (const kova::MapKernel kernel : kova::allMapKernels)
        if (kova::mapKernelAvailable(kernel))
            rates[kernel] = throughput([&](const std::uint8_t* i, std::uint8_t* o) {
                kova::mapBytesWith(kernel, bytes, i, o, blockBytes);
            });
    std::printf("\n%-34s %9s %12s\n", "in memory, 64 KiB block, one core", "GB/s", "x portable");
    std::printf("%-34s %9.2f\n", "memcpy", memcpyRate);
    const double portableRate = rates[kova::MapKernel::portable];
    for (const kova::MapKernel kernel : kova::allMapKernels) {
        const std::string name = std::string("mapping, ") + kova::mapKernelName(kernel);
        // Tested before rates[kernel], which would add a rate of 0 for a kernel that was not run.
        if (!rates.count(kernel)) {
            std::printf("%-34s %9s\n", name.c_str(), "(no CPU)");
            continue;
        }
        std::printf("%-34s %9.2f %12.2f%s\n", name.c_str(), rates[kernel], rates[kernel] / portableRate,
                    kernel == kova::mapKernel() ? "  (the one used)" : "");
    }
    // When the portable kernel is the one in use there is nothing to compare: the ratio would be
    // 1.
    if (kova::mapKernel() != kova::MapKernel::portable) {
        char text[120];
        const double widest = rates[kova::mapKernel()];
        std::snprintf(text, sizeof text, "vector mapping (%s) >= 2 x portable (%.2f x)",
                      kova::mapKernelName(kova::mapKernel()), widest / portableRate);
        verdicts.add(widest >= 2 * portableRate, text);
    }

    // The goals are only reported. A missed one leaves the exit status at 0, so a script has to
    // read these lines.
    std::printf("\ngoals:\n");
    for (const auto& line : verdicts.lines) std::printf("  %s\n", line.c_str());
    return 0;
}

// Empty parts are dropped: "1,,64" gives "1" and "64", and an empty text gives no parts.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Options apply in the order given, so a later one wins: --quick --rounds 5 runs 5 rounds,
    // while --rounds 5 --quick runs 3. Likewise --sizes after --huge drops the 4 GiB entry.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The bench's own child mode. It returns before the signal handlers are installed and
        // before any benchmark setup, so little else adds to the measured peak.
        if (arg == "--peak-memory-child" && i + 4 < argc)
            return peakMemoryChild(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]);
        if (arg == "--quick") {
            options.dirs = {"/dev/shm"};
            options.sizesMib = {1, 64};
            options.rounds = 3;
            options.diskRounds = 3;
            options.loaded = false;
            options.batchFiles = 2000;
        } else if (arg == "--rounds" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which becomes 1 here. The value is used
            // for disks too, replacing their higher default.
            options.rounds = std::max(1, std::atoi(argv[++i]));
            options.diskRounds = options.rounds;
        } else if (arg == "--sizes" && i + 1 < argc) {
            options.sizesMib.clear();
            for (const auto& part : splitList(argv[++i]))
                options.sizesMib.push_back(std::max(1, std::atoi(part.c_str())));
        } else if (arg == "--huge") {
            options.sizesMib.push_back(4096);
        } else if (arg == "--dirs" && i + 1 < argc) {
            options.dirs.clear();
            for (const auto& part : splitList(argv[++i])) options.dirs.emplace_back(part);
        } else if (arg == "--quiet-only") {
            options.loaded = false;
        } else if (arg == "--loaded-only") {
            options.quiet = false;
        } else if (arg == "--batch-files" && i + 1 < argc) {
            // 0, or text that is not a number, turns the batch rows off, as --no-batch does.
            options.batchFiles = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--no-batch") {
            options.batchFiles = 0;
        } else if (arg == "--kova-before" && i + 1 < argc) {
            options.kovaBefore = argv[++i];
        } else {
            // Also reached when an option that needs a value is the last argument, since the tests
            // above require one to follow.
            std::fprintf(
                stderr,
                "usage: %s [--quick] [--rounds N] [--sizes 1,64,1024] [--huge] [--dirs D,D]"
                " [--quiet-only|--loaded-only] [--kova-before PATH] [--batch-files N] [--no-batch]\n",
                argv[0]);
            return 2;
        }
    }
    // With glibc, signal restarts interrupted system calls, so the wait for a running case is
    // resumed after the handler.
    signal(SIGINT, requestStop);
    signal(SIGTERM, requestStop);
    // With a closed output pipe a print then fails instead of killing the bench, and the temporary
    // directory is still removed. An ignored signal stays ignored across exec, so the spawned
    // programs inherit this.
    signal(SIGPIPE, SIG_IGN);
    return benchMain(options);
}
