// SPDX-License-Identifier: Apache-2.0
// Times the viewer on a large file and reports its peak memory:
//   cmake --build build --target kova_list_bench && build/bin/kova_list_bench FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "host/headless_host.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "viewer/byte_search.h"
#include "viewer/byte_source.h"
#include "viewer/line_index.h"
#include "viewer/list_program.h"

namespace {
// Plays End and q to a headless viewer on the given file, then times a full line count and three
// searches on a reader of their own. Peak memory is read from /proc/self/status at three points.
// That mark only rises, so each reading has to come before the next stage's work.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks after the field name and stops at the unit, so "VmHWM:   5120 kB"
        // gives 5120.
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace kova;
    const long baseline = statusKiB("VmHWM:");
    Screen screen;
    HeadlessHost host(screen);
    std::string lastRow;
    host.addKeys({extendedKey(79), "q"});  // End, then leave
    const auto start = std::chrono::steady_clock::now();
    ListViewer viewer(screen, host, argv[1], hostLocation(argv[1], "Cannot open", true));
    host.onKey([&](const std::string& key) {
        if (key == "q") lastRow = viewer.rowText(textRows);
    });
    viewer.run();
    const double openAndEnd = secondsSince(start);
    const long peakViewer = statusKiB("VmHWM:");

    FileReader reader(hostLocation(argv[1], "Cannot open", true), argv[1]);
    LineIndex index(reader);
    const auto countStart = std::chrono::steady_clock::now();
    index.countSome(reader.size());
    const double count = secondsSince(countStart);
    std::printf("size %lld bytes\nopen + End + first paint: %.4f s\nstatus: %s\n",
                static_cast<long long>(reader.size()), openAndEnd, lastRow.c_str());
    std::printf("full line count (%zu checkpoints): %.4f s\n", index.checkpointCount(), count);
    // A long pattern, a short one with a byte no letter case changes, and
    // one of letters only.
    for (const char* pattern : {"text that is not there", "x9", "KovaShield"}) {
        const auto findStart = std::chrono::steady_clock::now();
        const auto found = findBytes(reader, 0, pattern);
        const double seconds = secondsSince(findStart);
        const double scanned = static_cast<double>(found ? *found : reader.size());
        std::printf("search for \"%s\" (found %d): %.4f s, %.2f GB/s\n", pattern, found.has_value(), seconds,
                    scanned / seconds / 1e9);
    }
    std::printf("peak RSS: before %ld KiB, after the viewer %ld KiB, after the count %ld KiB\n", baseline,
                peakViewer, statusKiB("VmHWM:"));
}
