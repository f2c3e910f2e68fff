// SPDX-License-Identifier: Apache-2.0
#include "files/host_names.h"

#include <algorithm>
#include <cstdint>

#include "text/cell_font.h"
#include "text/utf8.h"

namespace kova {

namespace {

// The next character of strict UTF-8 (shortest form, no surrogates), or
// nothing.
std::optional<char32_t> nextUtf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + static_cast<std::size_t>(length) > text.size()) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (next & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    at += static_cast<std::size_t>(length);
    return c;
}

char lowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

std::string hostNameFromDos(std::string_view dosName) {
    std::string out;
    out.reserve(dosName.size());
    for (const char ch : dosName) {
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
    for (std::size_t at = 0; at < hostName.size();) {
        const auto c = nextUtf8(hostName, at);
        if (!c) return std::nullopt;
        if (*c < 0x80) {
            out += static_cast<char>(*c);
            continue;
        }
        // Only the upper half: the graphics that code page 437 also shows
        // for control codes are not what a name of this character means.
        const int code = unicodeToCp437(*c);
        if (code < 0x80) return std::nullopt;
        out += static_cast<char>(code);
    }
    return out;
}

bool hostNameMatches(std::string_view hostName, std::string_view dosName) {
    if (const auto dos = dosNameFromHost(hostName)) return equalIgnoringAsciiCase(*dos, dosName);
    return equalIgnoringAsciiCase(hostName, dosName);
}

}  // namespace kova
