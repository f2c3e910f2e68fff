// SPDX-License-Identifier: Apache-2.0
// Rounding, the clock and random numbers.
#pragma once

#include <cstdint>
#include <span>

namespace kova {

// Every coordinate in the program is a real rounded to the nearest pixel,
// halves to the even integer.
int roundHalfEven(double value);

// Local time of day in seconds.
double secondsSinceMidnight();

// A seeded generator, uniform over [0, 1). Not for key material.
class Random {
public:
    void seedRandom(double seed);
    double nextRandom();

private:
    std::uint64_t state_ = 0x853c49e6748fea9bULL;
};

// Bytes from the operating system's entropy source (getrandom). Key
// material comes only from here. Throws PlatformFailure if the source fails.
void fillFromEntropy(std::span<std::uint8_t> bytes);

}  // namespace kova
