// SPDX-License-Identifier: Apache-2.0
#include "testing/test_bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>

namespace kova {

// Makes repeatable test bytes from a formula or a seeded generator, and checks tables by marking
// each value seen.
std::string tableBytes() {
    std::string table(256, '\0');
    // 37 is odd, so no two k collide modulo 256; k = 7 gives 270, stored as 14.
    for (int k = 0; k < 256; ++k)
        table[static_cast<std::size_t>(k)] = static_cast<char>((k * 37 + 11) & 0xFF);
    return table;
}

std::string permutation(unsigned seed) {
    std::string values(256, '\0');
    std::iota(values.begin(), values.end(), 0);
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    return values;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

bool isTable(std::string_view bytes) {
    // With exactly 256 bytes, no repeat means no value is missing.
    if (bytes.size() != 256) return false;
    std::array<bool, 256> seen{};
    for (const char c : bytes) {
        if (seen[static_cast<std::uint8_t>(c)]) return false;
        seen[static_cast<std::uint8_t>(c)] = true;
    }
    return true;
}

}  // namespace kova
