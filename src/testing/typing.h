// Keys as the tests type them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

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

// An extended key by its scan code, for the codes no name covers.
inline std::string ext(int scanCode) { return extendedKey(static_cast<std::uint8_t>(scanCode)); }

}  // namespace kova
