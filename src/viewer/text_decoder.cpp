// SPDX-License-Identifier: Apache-2.0
#include "viewer/text_decoder.h"

#include "text/cell_font.h"
#include "text/utf8.h"

namespace kova {

// Settles one encoding from a sample, then decodes characters and converts search text under it.
// The scan steps from sequence to sequence and stops at the first bad one, so an empty sample
// counts as UTF-8. No state is kept between calls.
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
    // A UTF-8 byte below 0x80 is a whole character, so both encodings share this path.
    if (encoding == Encoding::cp437 || bytes[0] < 0x80) {
        return {cp437ToUnicode(bytes[0]), 1, true, false};
    }
    DecodedChar decoded = decodeUtf8(bytes);
    // Only the character changes; length stays 2, so a caller steps over the whole sequence.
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
