// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kova {

// A property that does not hold ends the run the way a crash does, so
// libFuzzer keeps the input that broke it.
inline void check(bool condition) {
    if (!condition) std::abort();
}

// The fuzzer's input as bytes.
inline std::string_view fuzzBytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kova
