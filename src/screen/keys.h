// SPDX-License-Identifier: Apache-2.0
// DOS key strings. A key is one character, or NUL followed by the scan
// code a PC BIOS reports for an extended key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kova {

// The host keys the program knows, independent of any backend library.
// clang-format off
enum class HostKey {
    none, character, enter, escape, backspace, tab,
    up, down, left, right, home, end, pageUp, pageDown, insert, del,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    letter  // a key of the main block pressed with Ctrl or Alt; see KeyEvent::letter
};
// clang-format on

struct KeyEvent {
    HostKey key = HostKey::none;
    char32_t character = 0;  // HostKey::character: the typed Unicode character
    // HostKey::letter: the unshifted key, 'a'..'z', '0'..'9' or one of
    // - = [ ] \ ; ' ` , . /
    char letter = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
};

// The DOS key string for an event; "" for a key that gives nothing (a
// character with no code page 437 code, say, or a combination a PC BIOS
// does not report). Ctrl and Alt together give nothing either: that is
// AltGr on many layouts, and its character arrives as HostKey::character.
std::string dosKeyString(const KeyEvent& event);

// Builds the two-character string of an extended key.
inline std::string extendedKey(std::uint8_t scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

// The keys the program reads by name, each named here once: a plain key by
// its character, an extended key by its scan code.
enum class Key : std::uint16_t {
    backspace = '\b',
    enter = '\r',
    escape = '\x1b',
    home = 0x100 | 71,
    up = 0x100 | 72,
    pageUp = 0x100 | 73,
    left = 0x100 | 75,
    right = 0x100 | 77,
    end = 0x100 | 79,
    down = 0x100 | 80,
    pageDown = 0x100 | 81,
    insert = 0x100 | 82,
    del = 0x100 | 83,
};

constexpr bool isExtended(Key key) { return (static_cast<std::uint16_t>(key) & 0x100) != 0; }
// An extended key's scan code, or a plain key's character code.
constexpr std::uint8_t keyCode(Key key) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(key) & 0xff);
}
// The DOS key string of a named key.
inline std::string keyString(Key key) {
    return isExtended(key) ? extendedKey(keyCode(key)) : std::string(1, static_cast<char>(keyCode(key)));
}
// Whether a DOS key string is that key.
inline bool isKey(std::string_view typed, Key key) { return typed == keyString(key); }

}  // namespace kova
