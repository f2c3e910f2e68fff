// SPDX-License-Identifier: Apache-2.0
// Mapping bytes through a 256-entry table: the inner loop of every
// transform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kova {

using ByteTable = std::array<std::uint8_t, 256>;

// A table's entries as bytes. An entry that holds no byte value (-1, from a
// table file that is not a permutation) maps to 0.
ByteTable byteTableFrom(const std::array<std::int16_t, 256>& table);

// out[i] = table[in[i]] for i below size. in and out may be the same
// memory, but must not overlap otherwise.
void mapBytes(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size);

// The two implementations behind mapBytes, for tests and the benchmark.
void mapBytesPortable(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size);
bool avx2Available();
// Only where avx2Available().
void mapBytesAvx2(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size);

}  // namespace kova
