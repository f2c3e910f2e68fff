// SPDX-License-Identifier: Apache-2.0
// The bytes tests feed the program: tables and file bodies, made without
// the code under test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova {

// A fixed table: byte k becomes 37 k + 11 (mod 256), every value once.
std::string tableBytes();

// The 256 byte values in an order shuffled by seed.
std::string permutation(unsigned seed);

// size bytes from a generator seeded with seed.
std::string randomBytes(std::size_t size, unsigned seed);

// Whether bytes can serve as a table: 256 of them, every value once.
bool isTable(std::string_view bytes);

}  // namespace kova
