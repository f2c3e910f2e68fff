// SPDX-License-Identifier: Apache-2.0
// The program's text rules: strings are single-byte characters, capitals
// change only the letters a to z, and trimming removes only the blank.
#pragma once

#include <string>
#include <string_view>

namespace kova {

inline char capital(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

inline std::string upperCased(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = capital(ch);
    return out;
}

inline std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

inline std::string_view trimTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace kova
