// SPDX-License-Identifier: Apache-2.0
// Rounding, and bytes from the system's entropy.
#pragma once

#include <cstdint>
#include <span>

namespace kova {

// Every coordinate in the program is a real rounded to the nearest pixel,
// halves to the even integer.
int roundHalfEven(double value);

// Bytes from the operating system's entropy source (getrandom). Key
// material comes only from here. Throws PlatformFailure if the source fails.
void fillFromEntropy(std::span<std::uint8_t> bytes);

}  // namespace kova
