// SPDX-License-Identifier: Apache-2.0
// Times drive C: lookups in folders of growing size: a name as it is on the
// disk, one typed in another case, a new name, a long new name (the folder
// read, then its listing kept), and the same once the folder has changed.
//   cmake --build build --target kova_lookup_bench
//   build/bin/kova_lookup_bench [--dir /dev/shm] [--sizes 10,100000,1000000]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/dos_drive.h"
#include "files/system_calls.h"

namespace {

namespace fs = std::filesystem;

double millisecondsOf(const std::function<void()>& work, int times = 1) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           times;
}

void makeFolder(const fs::path& folder, long entries) {
    fs::create_directories(folder);
    for (long i = 0; i < entries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%07ld.dat", i);
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    const int fd = ::open((folder / "plain.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = "/dev/shm";
    std::vector<long> sizes = {10, 100000, 1000000};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--dir") {
            base = argv[i + 1];
        } else if (arg == "--sizes") {
            sizes.clear();
            for (const char* at = argv[i + 1]; *at;) {
                char* end = nullptr;
                sizes.push_back(std::strtol(at, &end, 10));
                at = *end == ',' ? end + 1 : end;
            }
        }
    }
    const fs::path work = base / ("kova-lookup-" + std::to_string(::getpid()));
    std::printf("%-10s %10s %10s %10s %12s %12s %12s\n", "entries", "as on disk", "PLAIN.TXT", "NEW.TXT",
                "long, read", "long, kept", "long, moved");
    for (const long entries : sizes) {
        const fs::path folder = work / std::to_string(entries);
        makeFolder(folder, entries);
        // Older than a change's timestamp can be, so its reading is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kova::SystemCalls calls;
        const kova::DosDrive drive(folder, calls);
        const auto lookUp = [&](const char* spec) { return [&drive, spec] { (void)drive.locate(spec); }; };
        const double exact = millisecondsOf(lookUp("plain.txt"), 1000);
        const double otherCase = millisecondsOf(lookUp("PLAIN.TXT"), 100);
        const double fresh = millisecondsOf(lookUp("NEW.TXT"), 100);
        const double longRead = millisecondsOf(lookUp("AVERYLONGNEWNAME.TXT"));
        const double longKept = millisecondsOf(lookUp("ANOTHERLONGNEWNAME.TXT"), 100);
        const int fd = ::open((folder / "moved.in").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        const double longMoved = millisecondsOf(lookUp("AVERYLONGNEWNAME.TXT"));
        std::printf("%-10ld %10.4f %10.4f %10.4f %12.3f %12.4f %12.3f   ms\n", entries, exact, otherCase,
                    fresh, longRead, longKept, longMoved);
        std::fflush(stdout);
        fs::remove_all(folder);
    }
    fs::remove_all(work);
}
