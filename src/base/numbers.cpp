// SPDX-License-Identifier: Apache-2.0
#include "base/numbers.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>

#include "base/failure.h"

namespace kova {

int roundHalfEven(double value) {
    // Below 2^52 a double added to 2^52 keeps no fraction, so the addition
    // rounds, to nearest with ties to even in the default mode, and taking
    // 2^52 away again is exact. Larger values are whole already. Done by
    // hand, kova needs nothing from libm, whose loading alone costs a
    // small run a twentieth of its time.
    constexpr double wholeFrom = 4503599627370496.0;
    if (!(std::fabs(value) < wholeFrom)) return static_cast<int>(value);
    return static_cast<int>(value < 0 ? (value - wholeFrom) + wholeFrom : (value + wholeFrom) - wholeFrom);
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
