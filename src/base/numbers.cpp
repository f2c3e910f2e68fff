// SPDX-License-Identifier: Apache-2.0
#include "base/numbers.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>

#include "base/failure.h"

namespace kova {

int roundHalfEven(double value) {
    // nearbyint honours the default rounding mode, which is to nearest with
    // ties to even.
    return static_cast<int>(std::nearbyint(value));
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
