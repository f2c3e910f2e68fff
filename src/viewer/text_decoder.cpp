// SPDX-License-Identifier: Apache-2.0
#include "viewer/text_decoder.h"

#include "text/cell_font.h"
#include "text/utf8.h"

namespace kova {

DecodedChar decodeUtf8(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) return {lead, 1, true, false};
    int length = 0;
    char32_t value = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {replacementMark, 1, false, false};
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= bytes.size()) return {replacementMark, 1, false, true};
        const std::uint8_t next = bytes[static_cast<std::size_t>(i)];
        const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (next < lo || next > hi) return {replacementMark, 1, false, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, true, false};
}

Encoding detectEncoding(std::span<const std::uint8_t> sample, bool wholeFile) {
    std::size_t at = 0;
    while (at < sample.size()) {
        const DecodedChar decoded = decodeUtf8(sample.subspan(at));
        if (!decoded.valid) return decoded.truncated && !wholeFile ? Encoding::utf8 : Encoding::cp437;
        at += static_cast<std::size_t>(decoded.length);
    }
    return Encoding::utf8;
}

DecodedChar decodeChar(Encoding encoding, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (encoding == Encoding::cp437 || bytes[0] < 0x80) {
        return {cp437ToUnicode(bytes[0]), 1, true, false};
    }
    DecodedChar decoded = decodeUtf8(bytes);
    if (decoded.valid && decoded.character >= 0x80 && decoded.character < 0xA0)
        decoded.character = replacementMark;
    return decoded;
}

std::string searchBytes(Encoding encoding, std::string_view typed) {
    if (encoding == Encoding::cp437) return std::string(typed);
    std::string out;
    for (const char ch : typed) {
        const auto code = static_cast<std::uint8_t>(ch);
        // Below 128 the typed byte is the file's byte, control codes included.
        appendUtf8(out, code < 0x80 ? char32_t{code} : cp437ToUnicode(code));
    }
    return out;
}

}  // namespace kova
