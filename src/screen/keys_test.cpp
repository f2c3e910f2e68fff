// SPDX-License-Identifier: Apache-2.0
#include "screen/keys.h"

#include <gtest/gtest.h>

#include "testing/typing.h"

namespace kova {
namespace {

struct KeyCase {
    const char* name;
    KeyEvent event;
    std::string expected;
};

KeyEvent key(HostKey k, bool shift = false, bool ctrl = false, bool alt = false) {
    KeyEvent e;
    e.key = k;
    e.shift = shift;
    e.ctrl = ctrl;
    e.alt = alt;
    return e;
}
KeyEvent typed(char32_t c) {
    KeyEvent e;
    e.key = HostKey::character;
    e.character = c;
    return e;
}
KeyEvent combo(char letter, bool ctrl, bool alt) {
    KeyEvent e = key(HostKey::letter, false, ctrl, alt);
    e.letter = letter;
    return e;
}

const bool S = true, C = true, A = true, _ = false;

const KeyCase keyCases[] = {
    {"plain letter", typed('a'), "a"},
    {"capital", typed('Z'), "Z"},
    {"blank", typed(' '), " "},
    {"tilde", typed('~'), "~"},
    {"e acute", typed(U'\u00e9'), "\x82"},
    {"u umlaut", typed(U'\u00fc'), "\x81"},
    {"sharp s", typed(U'\u00df'), "\xe1"},
    {"pound", typed(U'\u00a3'), "\x9c"},
    {"greek alpha", typed(U'\u03b1'), "\xe0"},
    {"full block", typed(U'\u2588'), "\xdb"},
    {"euro has no code", typed(U'\u20ac'), ""},
    {"cyrillic has no code", typed(U'\u0436'), ""},
    {"smiley would be Ctrl+A", typed(U'\u263a'), ""},
    {"house would be DEL", typed(U'\u2302'), ""},
    {"control character", typed(U'\x01'), ""},
    {"enter", key(HostKey::enter), "\r"},
    {"shift enter", key(HostKey::enter, S), "\r"},
    {"ctrl enter", key(HostKey::enter, _, C), "\n"},
    {"escape", key(HostKey::escape), "\x1b"},
    {"backspace", key(HostKey::backspace), "\b"},
    {"ctrl backspace", key(HostKey::backspace, _, C), "\x7f"},
    {"alt backspace", key(HostKey::backspace, _, _, A), ext(14)},
    {"tab", key(HostKey::tab), "\t"},
    {"shift tab", key(HostKey::tab, S), ext(15)},
    {"up", key(HostKey::up), ext(72)},
    {"shift up", key(HostKey::up, S), ext(72)},
    {"down", key(HostKey::down), ext(80)},
    {"left", key(HostKey::left), ext(75)},
    {"right", key(HostKey::right), ext(77)},
    {"home", key(HostKey::home), ext(71)},
    {"end", key(HostKey::end), ext(79)},
    {"page up", key(HostKey::pageUp), ext(73)},
    {"page down", key(HostKey::pageDown), ext(81)},
    {"insert", key(HostKey::insert), ext(82)},
    {"delete", key(HostKey::del), ext(83)},
    {"ctrl left", key(HostKey::left, _, C), ext(115)},
    {"ctrl right", key(HostKey::right, _, C), ext(116)},
    {"ctrl home", key(HostKey::home, _, C), ext(119)},
    {"ctrl page up", key(HostKey::pageUp, _, C), ext(132)},
    {"alt down", key(HostKey::down, _, _, A), ext(160)},
    {"alt delete", key(HostKey::del, _, _, A), ext(163)},
    {"F1", key(HostKey::f1), ext(59)},
    {"F10", key(HostKey::f10), ext(68)},
    {"F11", key(HostKey::f11), ext(133)},
    {"F12", key(HostKey::f12), ext(134)},
    {"shift F1", key(HostKey::f1, S), ext(84)},
    {"ctrl F5", key(HostKey::f5, _, C), ext(98)},
    {"alt F10", key(HostKey::f10, _, _, A), ext(113)},
    {"shift F12", key(HostKey::f12, S), ext(136)},
    {"ctrl F11", key(HostKey::f11, _, C), ext(137)},
    {"alt F12", key(HostKey::f12, _, _, A), ext(140)},
    {"alt beats shift", key(HostKey::f2, S, _, A), ext(105)},
    {"ctrl a", combo('a', C, _), "\x01"},
    {"ctrl z", combo('z', C, _), "\x1a"},
    {"ctrl [", combo('[', C, _), "\x1b"},
    {"ctrl 2 is NUL", combo('2', C, _), ext(3)},
    {"ctrl 1 gives nothing", combo('1', C, _), ""},
    {"alt q", combo('q', _, A), ext(16)},
    {"alt p", combo('p', _, A), ext(25)},
    {"alt a", combo('a', _, A), ext(30)},
    {"alt l", combo('l', _, A), ext(38)},
    {"alt z", combo('z', _, A), ext(44)},
    {"alt m", combo('m', _, A), ext(50)},
    {"alt x", combo('x', _, A), ext(45)},
    {"alt 1", combo('1', _, A), ext(120)},
    {"alt 0", combo('0', _, A), ext(129)},
    {"alt =", combo('=', _, A), ext(131)},
    {"ctrl alt is AltGr", combo('q', C, A), ""},
    {"alt escape", key(HostKey::escape, _, _, A), ext(1)},
    {"none", key(HostKey::none), ""},
};

class DosKeyStringTest : public testing::TestWithParam<KeyCase> {};

TEST_P(DosKeyStringTest, MapsAsThePcBiosReports) {
    EXPECT_EQ(dosKeyString(GetParam().event), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Keys, DosKeyStringTest, testing::ValuesIn(keyCases));

TEST(DosKeyStringTest, EveryAltLetterHasItsOwnScanCode) {
    std::string seen;
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string s = dosKeyString(combo(c, false, true));
        ASSERT_EQ(s.size(), 2u) << c;
        EXPECT_EQ(s[0], '\0');
        EXPECT_EQ(seen.find(s[1]), std::string::npos) << c;
        seen += s[1];
    }
}

}  // namespace
}  // namespace kova
