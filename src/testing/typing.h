// SPDX-License-Identifier: Apache-2.0
// Keys as the tests type them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"

namespace kova {

// A line typed at a prompt: its characters one key each, then Enter, then
// the keys after it.
inline std::vector<std::string> typed(std::string_view text, std::vector<std::string> after = {}) {
    std::vector<std::string> keys;
    for (char ch : text) keys.emplace_back(1, ch);
    keys.push_back(keyString(Key::enter));
    keys.insert(keys.end(), after.begin(), after.end());
    return keys;
}

// Keys from parts: Enter and Escape as they are, any other part typed one
// character a key.
inline std::vector<std::string> keys(std::initializer_list<std::string_view> parts) {
    const std::string enter = keyString(Key::enter), escape = keyString(Key::escape);
    std::vector<std::string> out;
    for (std::string_view part : parts) {
        if (part == enter || part == escape) {
            out.emplace_back(part);
        } else {
            for (char ch : part) out.emplace_back(1, ch);
        }
    }
    return out;
}

// An extended key by its scan code, for the codes no name covers.
inline std::string ext(int scanCode) { return extendedKey(static_cast<std::uint8_t>(scanCode)); }

}  // namespace kova
