// SPDX-License-Identifier: Apache-2.0
// Mapping bytes through a 256-entry table: the inner loop of every
// transform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kova {

using ByteTable = std::array<std::uint8_t, 256>;

// A table's entries as bytes. An entry that holds no byte value (-1, from a
// table file that is not a permutation) maps to 0.
ByteTable byteTableFrom(const std::array<std::int16_t, 256>& table);

// out[i] = table[in[i]] for i below size. in and out may be the same
// memory, but must not overlap otherwise. Runs the kernel mapKernel() names.
void mapBytes(const ByteTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t size);

// The implementations behind mapBytes, narrowest first.
enum class MapKernel { portable, avx2, avx512Vbmi };
inline constexpr MapKernel allMapKernels[] = {MapKernel::portable, MapKernel::avx2, MapKernel::avx512Vbmi};

const char* mapKernelName(MapKernel kernel);
std::optional<MapKernel> mapKernelNamed(std::string_view name);
// Whether this CPU has the instructions and the system saves their
// registers.
bool mapKernelAvailable(MapKernel kernel);
// The kernel mapBytes runs: the widest available one, unless the
// environment's KOVA_MAP_KERNEL names another available one (for
// measuring), or forceMapKernel chose one.
MapKernel mapKernel();
// Makes mapBytes run this kernel, if available; false and no change if not.
bool forceMapKernel(MapKernel kernel);
// Runs the given kernel, which must be available.
void mapBytesWith(MapKernel kernel, const ByteTable& table, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t size);

}  // namespace kova
