// SPDX-License-Identifier: Apache-2.0
// UTF-8, which host names, the viewer's files and typed text use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kova {

// Appends the UTF-8 bytes of one character.
void appendUtf8(std::string& out, char32_t character);

inline constexpr char32_t replacementMark = 0xFFFD;

struct DecodedChar {
    char32_t character = 0;
    int length = 0;          // bytes taken, at least 1 unless bytes was empty
    bool valid = false;      // false: a bad or cut-off UTF-8 sequence
    bool truncated = false;  // valid so far, but the bytes end inside it
};

// strict: only what UTF-8 allows, as files and names are checked. lax: a
// lead byte and its continuation bytes, whatever value they make, as a
// window system's text input has always been taken.
enum class Utf8Mode { strict, lax };

// One UTF-8 sequence at the start of bytes. Strict, it rejects overlong
// forms, surrogates and values beyond U+10FFFF. A bad sequence is the
// replacement mark, one byte long.
DecodedChar decodeUtf8(std::span<const std::uint8_t> bytes, Utf8Mode mode = Utf8Mode::strict);

}  // namespace kova
