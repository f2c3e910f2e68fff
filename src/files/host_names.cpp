// SPDX-License-Identifier: Apache-2.0
#include "files/host_names.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "text/cell_font.h"
#include "text/utf8.h"

namespace kova {

namespace {

// Works on ASCII letters alone, whatever the locale; bytes from 0x80 up pass unchanged, so code
// page 437's 0x84 (ä) and 0x8E (Ä) stay different.
char lowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal takes its length from a alone and would read
    // past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

std::string hostNameFromDos(std::string_view dosName) {
    std::string out;
    out.reserve(dosName.size());
    for (const char ch : dosName) {
        // Where char is signed, 0x82 would be negative and pass the test below as ASCII.
        const auto byte = static_cast<std::uint8_t>(ch);
        if (byte < 0x80) {
            out += ch;
        } else {
            appendUtf8(out, cp437ToUnicode(byte));
        }
    }
    return out;
}

std::optional<std::string> dosNameFromHost(std::string_view hostName) {
    std::string out;
    out.reserve(hostName.size());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(hostName.data()),
                                              hostName.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const DecodedChar decoded = decodeUtf8(bytes.subspan(at), Utf8Mode::strict);
        if (!decoded.valid || decoded.truncated) return std::nullopt;
        // Advances by the whole sequence: é is the two bytes C3 A9 here but the one byte 0x82 in
        // the result.
        at += static_cast<std::size_t>(decoded.length);
        const char32_t c = decoded.character;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Only the upper half: the graphics that code page 437 also shows
        // for control codes are not what a name of this character means.
        const int code = unicodeToCp437(c);
        if (code < 0x80) return std::nullopt;
        out += static_cast<char>(code);
    }
    return out;
}

bool hostNameMatches(std::string_view hostName, std::string_view dosName) {
    if (const auto dos = dosNameFromHost(hostName)) return equalIgnoringAsciiCase(*dos, dosName);
    // Reached whenever the translation fails: a host name that is the lone byte 0x82 is no UTF-8,
    // yet matches a typed 0x82.
    return equalIgnoringAsciiCase(hostName, dosName);
}

}  // namespace kova
