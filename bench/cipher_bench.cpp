// Measures the transform side by side with the tools it is meant to keep up
// with: cat (the kernel's own copy), GNU tr with the same mapping, and
// memcpy. Every figure of one run comes from the same machine state, so the
// ratios are what counts.
//
//   kova_bench [--dir DIR] [--runs N] [--size-mib N]
//
// KOVA_BENCH_RAW=1 also prints every run's times, one line per case.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cipher/byte_map.h"
#include "cipher/spinner.h"
#include "cipher/transform.h"
#include "platform/files.h"
#include "platform/headless_host.h"
#include "platform/raster_font_kit.h"
#include "platform/screen.h"
#include "session/program.h"
#include "table/translation_table.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ctrl+C or a kill ends the runs at the next case, so the files go too.
volatile sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) { stopRequested = 1; }

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program with stdin and stdout redirected, no shell; returns its
// exit status and, through maxrssKib, its peak memory.
int runProgram(const std::vector<std::string>& args, const fs::path& in, const fs::path& out,
               long* maxrssKib = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (maxrssKib) *maxrssKib = usage.ru_maxrss;
    return status;
}

kova::TranslationTable benchTable() {
    std::array<int, 256> values;
    std::iota(values.begin(), values.end(), 0);
    std::mt19937 random(1);
    std::shuffle(values.begin(), values.end(), random);
    kova::TranslationTable table;
    for (int i = 0; i < 256; ++i) {
        table.encodeTable[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(values[static_cast<std::size_t>(i)]);
        table.decodeTable[static_cast<std::size_t>(values[static_cast<std::size_t>(i)])] =
            static_cast<std::int16_t>(i);
    }
    return table;
}

void writeRandomFile(const fs::path& file, std::int64_t size) {
    std::vector<std::uint8_t> block(1 << 20);
    std::mt19937_64 random(42);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::int64_t done = 0; done < size;) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(block.data() + i, &word, 8);
        }
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += static_cast<std::int64_t>(n);
    }
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

// Brings a file into the page cache.
void readThrough(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}

// tr's two sets for the table: every byte value, and what it becomes, as
// octal escapes so no character is special.
std::vector<std::string> trArguments(const kova::TranslationTable& table) {
    std::string from, to;
    char escape[8];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(escape, sizeof escape, "\\%03o", i);
        from += escape;
        std::snprintf(escape, sizeof escape, "\\%03o", table.encodeTable[static_cast<std::size_t>(i)]);
        to += escape;
    }
    return {"/usr/bin/tr", from, to};
}

// The spinner's kind of work: wipe its cell, draw one glyph-sized block.
struct SpinnerLike {
    kova::Screen screen;
    int index = 0;
    SpinnerLike() { screen.setScreenMode(kova::ScreenMode::graphics); }
    void step() {
        index = index % 4 + 1;
        screen.fillBox(300, 235, 340, 260, 9);
        screen.fillBox(320, 240, 327 - (index % 2), 253, 14);
    }
};

// The program's own spinner, drawing with the program's font into a
// headless screen: it draws every step at first, then once a frame.
struct ProgramSpinner {
    explicit ProgramSpinner(const fs::path& dir) : files(dir) {
        program.dialogBox.bottom = 225;
        screen.setScreenMode(kova::ScreenMode::graphics);
        fonts->registerFonts("c:\\bc7\\src\\helvb.fon");
        fonts->loadFonts("n6/n4/n2");
        fonts->selectFont(2);
    }
    kova::Screen screen;
    kova::HeadlessHost host{screen};
    kova::Files files;
    std::unique_ptr<kova::FontKit> fonts =
        kova::makeRasterFontKit(screen, files, fs::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon");
    kova::CommandInterpreter commands;
    kova::Random random;
    kova::Program program{kova::Platform{screen, host, files, *fonts, commands, random}};
    kova::Spinner spinner{program};
};

// The peak-memory child: one encryption, nothing else, in a fresh process.
int peakMemoryChild(const fs::path& dir, const std::string& source) {
    kova::Files files(dir);
    const auto table = benchTable();
    std::string header = kova::initialHeader();
    kova::setTableName(header, "BENCH.TBL");
    kova::encryptFile(files, source, source + ".QVX", table, header);
    return 0;
}

double gbPerSecond(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e9; }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    fs::path base = fs::temp_directory_path();
    int runs = 10;
    std::int64_t sizeMib = 1024;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--peak-memory-child" && i + 2 < argc) return peakMemoryChild(argv[i + 1], argv[i + 2]);
        if (arg == "--dir" && i + 1 < argc) {
            base = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--size-mib" && i + 1 < argc) {
            sizeMib = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--dir DIR] [--runs N] [--size-mib N]\n", argv[0]);
            return 2;
        }
    }
    signal(SIGINT, requestStop);
    signal(SIGTERM, requestStop);
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (base / "kova-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};

    const std::int64_t size = sizeMib << 20;
    const auto table = benchTable();
    std::string header = kova::initialHeader();
    kova::setTableName(header, "BENCH.TBL");
    kova::Files files(dir);

    std::printf("Kovashield benchmark: %lld MiB page-cached file in %s, median of %d runs, %s\n",
                static_cast<long long>(sizeMib), base.c_str(), runs,
                kova::avx2Available() ? "AVX2 in use" : "no AVX2 (portable mapping)");
    writeRandomFile(dir / "IN", size);
    readThrough(dir / "IN");
    kova::encryptFile(files, "IN", "ENC", table, header);
    readThrough(dir / "ENC");

    SpinnerLike spinner;
    ProgramSpinner programSpinner(dir);
    kova::CipherOptions withStep;
    withStep.progressStep = [&] { programSpinner.spinner.advance(); };
    const auto tr = trArguments(table);
    auto removeOut = [&] { fs::remove(dir / "OUT"); };
    // The same untimed prelude before every case: another program copies
    // 64 MiB. Our cases run faster right after one of our own than after
    // cat or tr (the threads' cores seem to be slow to wake after sitting
    // idle), so each case starts from the same state, the harder one.
    writeRandomFile(dir / "SETTLE", std::int64_t{64} << 20);
    auto settle = [&] {
        runProgram({"/usr/bin/cat"}, dir / "SETTLE", dir / "SETTLE.OUT");
        fs::remove(dir / "SETTLE.OUT");
    };

    // Each run measures every case once, in a fresh random order.
    std::vector<double> cat, encrypt, decrypt, encryptStep, decryptStep, trTimes;
    const std::vector<std::pair<std::vector<double>*, std::function<void()>>> cases = {
        {&cat, [&] { runProgram({"/usr/bin/cat"}, dir / "IN", dir / "OUT"); }},
        {&encrypt, [&] { kova::encryptFile(files, "IN", "OUT", table, header); }},
        {&decrypt, [&] { kova::decryptFile(files, "ENC", "OUT", table, header); }},
        {&encryptStep, [&] { kova::encryptFile(files, "IN", "OUT", table, header, withStep); }},
        {&decryptStep, [&] { kova::decryptFile(files, "ENC", "OUT", table, header, withStep); }},
        {&trTimes, [&] { runProgram(tr, dir / "IN", dir / "OUT"); }},
    };
    std::vector<std::size_t> order(cases.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffler(2);
    for (int run = 0; run < runs; ++run) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::size_t k : order) {
            if (stopRequested) return 130;
            if (const char* only = std::getenv("KOVA_BENCH_ONLY");
                only && !std::strchr(only, static_cast<char>('0' + k)))
                continue;
            removeOut();
            settle();
            cases[k].first->push_back(secondsOf(cases[k].second));
            if (std::getenv("KOVA_BENCH_RAW")) std::printf(" %zu:%.3f", k, cases[k].first->back());
        }
        if (std::getenv("KOVA_BENCH_RAW")) std::printf("\n");
    }
    removeOut();
    if (std::getenv("KOVA_BENCH_RAW")) {
        for (const auto& [times, work] : cases) {
            for (const double t : *times) std::printf(" %.3f", t);
            std::printf("\n");
        }
    }
    runProgram(tr, dir / "IN", dir / "OUT");
    // The last tr output must be what encryption writes after its header.
    {
        kova::encryptFile(files, "IN", "CHECK", table, header);
        std::ifstream a(dir / "OUT", std::ios::binary), b(dir / "CHECK", std::ios::binary);
        b.seekg(20);
        std::vector<char> x(1 << 20), y(1 << 20);
        bool same = true;
        while (same && a.read(x.data(), static_cast<std::streamsize>(x.size()))) {
            b.read(y.data(), static_cast<std::streamsize>(y.size()));
            same = b.gcount() == a.gcount() && std::equal(x.begin(), x.begin() + a.gcount(), y.begin());
        }
        std::printf("tr's output %s the encrypted body\n", same ? "equals" : "DIFFERS FROM");
        fs::remove(dir / "CHECK");
    }
    removeOut();

    const double catS = median(cat), encS = median(encrypt), decS = median(decrypt), trS = median(trTimes);
    const double encStepS = median(encryptStep), decStepS = median(decryptStep);
    const auto best = [](const std::vector<double>& times) {
        return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
    };
    const double catBest = best(cat);
    std::printf("\n%-34s %9s %8s %8s %9s %8s\n", "file to file", "median s", "x cat", "tr / it", "best s",
                "x cat");
    const auto row = [&](const char* name, const std::vector<double>& times) {
        const double m = median(times), b = best(times);
        std::printf("%-34s %9.3f %8.2f %8.2f %9.3f %8.2f\n", name, m, m / catS, trS / m, b, b / catBest);
    };
    row("cat in > out", cat);
    row("encrypt", encrypt);
    row("decrypt", decrypt);
    row("encrypt, the program's spinner", encryptStep);
    row("decrypt, the program's spinner", decryptStep);
    row("tr with the same mapping", trTimes);

    // In memory: a block that stays in the cache, mapped over and over.
    constexpr std::size_t blockBytes = 64 << 10;
    constexpr int rounds = 40000;
    // Page-aligned, as the transform's blocks are: a string copy between
    // buffers 16 bytes apart runs at a fraction of its speed on some CPUs.
    const auto memory = [](std::size_t size) {
        return std::unique_ptr<std::uint8_t, decltype(&std::free)>(
            static_cast<std::uint8_t*>(std::aligned_alloc(4096, size)), &std::free);
    };
    const auto inMemory = memory(blockBytes), outMemory = memory(blockBytes);
    const std::span<std::uint8_t> in(inMemory.get(), blockBytes), out(outMemory.get(), blockBytes);
    std::mt19937 random(3);
    for (auto& b : in) b = static_cast<std::uint8_t>(random());
    std::memset(out.data(), 0, blockBytes);
    const auto bytes = kova::byteTableFrom(table.encodeTable);
    auto throughput = [&](const std::function<void(const std::uint8_t*, std::uint8_t*)>& work) {
        std::vector<double> rates;
        for (int r = 0; r < 5; ++r) {
            const double s = secondsOf([&] {
                for (int i = 0; i < rounds; ++i) {
                    work(in.data(), out.data());
                    asm volatile("" : : "r"(out.data()) : "memory");
                }
            });
            rates.push_back(gbPerSecond(blockBytes * rounds, s));
        }
        return median(rates);
    };
    const double memcpyRate =
        throughput([&](const std::uint8_t* i, std::uint8_t* o) { std::memcpy(o, i, blockBytes); });
    const double avx2Rate = kova::avx2Available() ? throughput([&](const std::uint8_t* i, std::uint8_t* o) {
        kova::mapBytesAvx2(bytes, i, o, blockBytes);
    })
                                                  : 0;
    const double portableRate = throughput(
        [&](const std::uint8_t* i, std::uint8_t* o) { kova::mapBytesPortable(bytes, i, o, blockBytes); });
    std::printf("\n%-34s %9s %8s\n", "in memory, 64 KiB block, one core", "GB/s", "/ memcpy");
    std::printf("%-34s %9.2f %8.2f\n", "memcpy", memcpyRate, 1.0);
    if (kova::avx2Available())
        std::printf("%-34s %9.2f %8.2f\n", "mapping, AVX2", avx2Rate, avx2Rate / memcpyRate);
    std::printf("%-34s %9.2f %8.2f\n", "mapping, portable", portableRate, portableRate / memcpyRate);

    // The step on its own, for scale.
    const std::int64_t steps = kova::progressSteps(size);
    const double stepS = secondsOf([&] {
        for (std::int64_t i = 0; i < steps; ++i) spinner.step();
    });

    // Peak memory of a whole encryption in a fresh process.
    writeRandomFile(dir / "SMALL", std::int64_t{1} << 20);
    long smallKib = 0, largeKib = 0;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    runProgram({self, "--peak-memory-child", dir.string(), "SMALL"}, {}, {}, &smallKib);
    runProgram({self, "--peak-memory-child", dir.string(), "IN"}, {}, {}, &largeKib);
    std::printf("\npeak memory of one encryption (maxrss): 1 MiB file %.1f MiB, %lld MiB file %.1f MiB\n",
                smallKib / 1024.0, static_cast<long long>(sizeMib), largeKib / 1024.0);
    std::printf("spinner-like step alone: %.0f ns each, %lld steps take %.3f s\n",
                stepS / static_cast<double>(steps) * 1e9, static_cast<long long>(steps), stepS);

    std::printf(
        "\ngoals: encrypt <= 1.15 x cat %s, decrypt %s; >= 5 x faster than tr %s, %s; AVX2 >= 7 GB/s %s;"
        " portable >= 2.5 GB/s %s; memory within 1 MiB %s; step within 5%% %s, %s\n",
        verdict(encS <= 1.15 * catS), verdict(decS <= 1.15 * catS), verdict(trS >= 5 * encS),
        verdict(trS >= 5 * decS), kova::avx2Available() ? verdict(avx2Rate >= 7) : "n/a",
        verdict(portableRate >= 2.5), verdict(std::labs(largeKib - smallKib) <= 1024),
        verdict(encStepS <= 1.05 * encS), verdict(decStepS <= 1.05 * decS));
    return 0;
}
