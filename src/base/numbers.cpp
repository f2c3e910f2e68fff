// SPDX-License-Identifier: Apache-2.0
#include "base/numbers.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/failure.h"

namespace kova {

int roundHalfEven(double value) {
    // nearbyint honours the default rounding mode, which is to nearest with
    // ties to even.
    return static_cast<int>(std::nearbyint(value));
}

double secondsSinceMidnight() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

namespace {
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
}  // namespace

void Random::seedRandom(double seed) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof seed);
    __builtin_memcpy(&bits, &seed, sizeof bits);
    state_ = bits;
}

double Random::nextRandom() {
    // 53 random bits give every double in [0, 1) on the 2^-53 grid.
    return static_cast<double>(splitmix(state_) >> 11) * 0x1.0p-53;
}

void fillFromEntropy(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw PlatformFailure("Cannot read", "the system's entropy source", errno);
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace kova
