// SPDX-License-Identifier: Apache-2.0
#include "screen/keys.h"

#include <cstring>

#include "text/cell_font.h"

namespace kova {

namespace {

// Scan codes of one key alone and with Shift, Ctrl and Alt; 0 where the
// BIOS reports nothing or the plain code (see codeFor).
struct ExtendedCodes {
    std::uint8_t plain, shift, ctrl, alt;
};

// The grey cursor block reports the same with and without Shift.
ExtendedCodes cursorBlockCodes(HostKey key) {
    const auto codes = [](Key named, std::uint8_t ctrl, std::uint8_t alt) {
        return ExtendedCodes{keyCode(named), keyCode(named), ctrl, alt};
    };
    switch (key) {
        case HostKey::up:
            return codes(Key::up, 141, 152);
        case HostKey::down:
            return codes(Key::down, 145, 160);
        case HostKey::left:
            return codes(Key::left, 115, 155);
        case HostKey::right:
            return codes(Key::right, 116, 157);
        case HostKey::home:
            return codes(Key::home, 119, 151);
        case HostKey::end:
            return codes(Key::end, 117, 159);
        case HostKey::pageUp:
            return codes(Key::pageUp, 132, 153);
        case HostKey::pageDown:
            return codes(Key::pageDown, 118, 161);
        case HostKey::insert:
            return codes(Key::insert, 146, 162);
        case HostKey::del:
            return codes(Key::del, 147, 163);
        default:
            return {0, 0, 0, 0};
    }
}

ExtendedCodes functionKeyCodes(HostKey key) {
    const int n = static_cast<int>(key) - static_cast<int>(HostKey::f1);  // 0 for F1
    if (n < 10) {
        const auto code = [n](int base) { return static_cast<std::uint8_t>(base + n); };
        return {code(59), code(84), code(94), code(104)};
    }
    const auto code = [n](int base) { return static_cast<std::uint8_t>(base + n - 10); };
    return {code(133), code(135), code(137), code(139)};
}

std::string extendedFor(const ExtendedCodes& codes, const KeyEvent& event) {
    const std::uint8_t code = event.alt     ? codes.alt
                              : event.ctrl  ? codes.ctrl
                              : event.shift ? codes.shift
                                            : codes.plain;
    return code == 0 ? std::string() : extendedKey(code);
}

// The make code of each key of the main block, as Alt+key reports it.
std::uint8_t altScanCode(char key) {
    static constexpr const char* letters = "qwertyuiop";  // 16..25
    static constexpr const char* middle = "asdfghjkl";    // 30..38
    static constexpr const char* bottom = "zxcvbnm";      // 44..50
    if (key >= 'a' && key <= 'z') {
        if (const char* at = std::strchr(letters, key)) return static_cast<std::uint8_t>(16 + (at - letters));
        if (const char* at = std::strchr(middle, key)) return static_cast<std::uint8_t>(30 + (at - middle));
        if (const char* at = std::strchr(bottom, key)) return static_cast<std::uint8_t>(44 + (at - bottom));
    }
    if (key >= '1' && key <= '9') return static_cast<std::uint8_t>(120 + (key - '1'));
    switch (key) {
        case '0':
            return 129;
        case '-':
            return 130;
        case '=':
            return 131;
        case '[':
            return 26;
        case ']':
            return 27;
        case ';':
            return 39;
        case '\'':
            return 40;
        case '`':
            return 41;
        case '\\':
            return 43;
        case ',':
            return 51;
        case '.':
            return 52;
        case '/':
            return 53;
        default:
            return 0;
    }
}

std::string ctrlKey(char key) {
    if (key >= 'a' && key <= 'z') return std::string(1, static_cast<char>(key - 'a' + 1));
    switch (key) {
        case '[':
            return "\x1b";
        case '\\':
            return "\x1c";
        case ']':
            return "\x1d";
        case '6':
            return "\x1e";
        case '-':
            return "\x1f";
        case '2':
            return extendedKey(3);  // the NUL character itself
        default:
            return "";
    }
}

std::string typedCharacter(char32_t character) {
    if (character >= 0x20 && character < 0x7F) return std::string(1, static_cast<char>(character));
    // Characters whose code page 437 code is a control code (the smiley
    // and friends) are dropped: typing them must not act as Ctrl keys.
    const int code = character >= 0x80 ? unicodeToCp437(character) : 0;
    return code >= 0x80 ? std::string(1, static_cast<char>(code)) : std::string();
}

}  // namespace

namespace {

// Enter, Escape, Backspace and Tab, alone or with Alt, Ctrl or Shift.
std::string editingKey(const KeyEvent& event) {
    switch (event.key) {
        case HostKey::enter:
            return event.alt ? extendedKey(28) : event.ctrl ? "\n" : keyString(Key::enter);
        case HostKey::escape:
            return event.alt ? extendedKey(1) : keyString(Key::escape);
        case HostKey::backspace:
            return event.alt ? extendedKey(14) : event.ctrl ? "\x7f" : keyString(Key::backspace);
        case HostKey::tab:
            return event.alt     ? extendedKey(165)
                   : event.ctrl  ? extendedKey(148)
                   : event.shift ? extendedKey(15)
                                 : "\t";
        default:
            return "";
    }
}

// A letter or digit with Alt or Ctrl.
std::string letterKey(const KeyEvent& event) {
    if (event.alt) {
        const std::uint8_t code = altScanCode(event.letter);
        return code == 0 ? std::string() : extendedKey(code);
    }
    if (event.ctrl) return ctrlKey(event.letter);
    return "";
}

}  // namespace

std::string dosKeyString(const KeyEvent& event) {
    if (event.key == HostKey::character) return typedCharacter(event.character);
    if (event.ctrl && event.alt) return "";
    switch (event.key) {
        case HostKey::none:
        case HostKey::character:
            return "";
        case HostKey::enter:
        case HostKey::escape:
        case HostKey::backspace:
        case HostKey::tab:
            return editingKey(event);
        case HostKey::up:
        case HostKey::down:
        case HostKey::left:
        case HostKey::right:
        case HostKey::home:
        case HostKey::end:
        case HostKey::pageUp:
        case HostKey::pageDown:
        case HostKey::insert:
        case HostKey::del:
            return extendedFor(cursorBlockCodes(event.key), event);
        case HostKey::f1:
        case HostKey::f2:
        case HostKey::f3:
        case HostKey::f4:
        case HostKey::f5:
        case HostKey::f6:
        case HostKey::f7:
        case HostKey::f8:
        case HostKey::f9:
        case HostKey::f10:
        case HostKey::f11:
        case HostKey::f12:
            return extendedFor(functionKeyCodes(event.key), event);
        case HostKey::letter:
            return letterKey(event);
    }
    return "";
}

}  // namespace kova
