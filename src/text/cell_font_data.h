// SPDX-License-Identifier: Apache-2.0
// The generated tables behind cell_font.cpp (see tools/cellfont).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::cellfont {

struct GlyphEntry {
    char32_t code;
    std::uint8_t rows[14];
};

// Sorted by code.
extern const GlyphEntry glyphs[];
extern const std::size_t glyphCount;
extern const char32_t cp437[256];

}  // namespace kova::cellfont
