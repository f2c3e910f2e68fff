// SPDX-License-Identifier: Apache-2.0
#include "text/utf8.h"

namespace kova {

// Encodes and decodes UTF-8 one character at a time. The encoder picks the length from the value
// alone and does not refuse surrogates. The decoder settles empty input and ASCII first, then asks
// leadOf for the sequence's length and the range of its second byte; strict and lax differ only
// there, and the loop over the remaining bytes is the same for both.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00FC gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x3C = 0xBC.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// What a lead byte starts: the sequence's length, and the range its second
// byte must be in. Length 0 for a byte that starts none.
struct Lead {
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
};

Lead leadOf(std::uint8_t lead, Utf8Mode mode) {
    const bool strict = mode == Utf8Mode::strict;
    Lead result;
    // 0xC0 and 0xC1 could only start overlong forms: 0xC1 0xBF would be 0x7F.
    if (lead >= (strict ? 0xC2 : 0xC0) && lead <= 0xDF) {
        result.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        result.length = 3;
        // 0xE0 0xA0 0x80 is U+0800, the first character that needs three bytes.
        if (strict && lead == 0xE0) result.low = 0xA0;
        // 0xED 0xA0 0x80 would be U+D800, the first surrogate.
        if (strict && lead == 0xED) result.high = 0x9F;
    } else if (lead >= 0xF0 && lead <= (strict ? 0xF4 : 0xF7)) {
        result.length = 4;
        // 0xF0 0x90 0x80 0x80 is U+10000, the first that needs four bytes.
        if (strict && lead == 0xF0) result.low = 0x90;
        // 0xF4 0x8F 0xBF 0xBF is U+10FFFF, the last character.
        if (strict && lead == 0xF4) result.high = 0x8F;
    }
    return result;
}

}  // namespace

DecodedChar decodeUtf8(std::span<const std::uint8_t> bytes, Utf8Mode mode) {
    if (bytes.empty()) return {};
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) return {lead, 1, true, false};
    const Lead start = leadOf(lead, mode);
    if (start.length == 0) return {replacementMark, 1, false, false};
    // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for length 2, 3 or 4.
    char32_t value = lead & (0x7Fu >> start.length);
    for (int i = 1; i < start.length; ++i) {
        // Reached only when the bytes so far all fitted, so a wrong byte counts as bad, not as cut
        // off.
        if (static_cast<std::size_t>(i) >= bytes.size()) return {replacementMark, 1, false, true};
        const std::uint8_t next = bytes[static_cast<std::size_t>(i)];
        const std::uint8_t lo = i == 1 ? start.low : 0x80, hi = i == 1 ? start.high : 0xBF;
        if (next < lo || next > hi) return {replacementMark, 1, false, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, start.length, true, false};
}

}  // namespace kova
