// SPDX-License-Identifier: Apache-2.0
#include "sdl/sdl_keys.h"

#include <cstdint>
#include <string_view>

#include "screen/keys.h"
#include "text/utf8.h"

namespace kova::sdl {

namespace {

// Keys typed during long work wait for the next poll, up to a BIOS-like
// buffer; the rest are dropped.
constexpr std::size_t keyBufferSize = 64;

// The key of the main block under a Ctrl or Alt combination: the layout's
// own key where it is one the BIOS knows, else the physical US position.
char comboKey(const SDL_Keysym& keysym) {
    const SDL_Keycode sym = keysym.sym;
    if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9)) return static_cast<char>(sym);
    switch (sym) {
        case SDLK_MINUS:
        case SDLK_EQUALS:
        case SDLK_LEFTBRACKET:
        case SDLK_RIGHTBRACKET:
        case SDLK_BACKSLASH:
        case SDLK_SEMICOLON:
        case SDLK_QUOTE:
        case SDLK_BACKQUOTE:
        case SDLK_COMMA:
        case SDLK_PERIOD:
        case SDLK_SLASH:
            return static_cast<char>(sym);
        default:
            break;
    }
    const SDL_Scancode code = keysym.scancode;
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
        return static_cast<char>('a' + (code - SDL_SCANCODE_A));
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
        return static_cast<char>('1' + (code - SDL_SCANCODE_1));
    if (code == SDL_SCANCODE_0) return '0';
    return 0;
}

HostKey specialKey(SDL_Keycode sym, bool numLock) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return HostKey::enter;
        case SDLK_ESCAPE:
            return HostKey::escape;
        case SDLK_BACKSPACE:
            return HostKey::backspace;
        case SDLK_TAB:
            return HostKey::tab;
        case SDLK_UP:
            return HostKey::up;
        case SDLK_DOWN:
            return HostKey::down;
        case SDLK_LEFT:
            return HostKey::left;
        case SDLK_RIGHT:
            return HostKey::right;
        case SDLK_HOME:
            return HostKey::home;
        case SDLK_END:
            return HostKey::end;
        case SDLK_PAGEUP:
            return HostKey::pageUp;
        case SDLK_PAGEDOWN:
            return HostKey::pageDown;
        case SDLK_INSERT:
            return HostKey::insert;
        case SDLK_DELETE:
            return HostKey::del;
        case SDLK_F1:
            return HostKey::f1;
        case SDLK_F2:
            return HostKey::f2;
        case SDLK_F3:
            return HostKey::f3;
        case SDLK_F4:
            return HostKey::f4;
        case SDLK_F5:
            return HostKey::f5;
        case SDLK_F6:
            return HostKey::f6;
        case SDLK_F7:
            return HostKey::f7;
        case SDLK_F8:
            return HostKey::f8;
        case SDLK_F9:
            return HostKey::f9;
        case SDLK_F10:
            return HostKey::f10;
        case SDLK_F11:
            return HostKey::f11;
        case SDLK_F12:
            return HostKey::f12;
        default:
            break;
    }
    // With Num Lock on the keypad types digits, which arrive as text.
    if (numLock) return HostKey::none;
    switch (sym) {
        case SDLK_KP_8:
            return HostKey::up;
        case SDLK_KP_2:
            return HostKey::down;
        case SDLK_KP_4:
            return HostKey::left;
        case SDLK_KP_6:
            return HostKey::right;
        case SDLK_KP_7:
            return HostKey::home;
        case SDLK_KP_1:
            return HostKey::end;
        case SDLK_KP_9:
            return HostKey::pageUp;
        case SDLK_KP_3:
            return HostKey::pageDown;
        case SDLK_KP_0:
            return HostKey::insert;
        case SDLK_KP_PERIOD:
            return HostKey::del;
        default:
            return HostKey::none;
    }
}

}  // namespace

bool SdlKeys::keyDown(const SDL_KeyboardEvent& key) {
    const Uint16 mod = key.keysym.mod;
    KeyEvent event;
    event.ctrl = (mod & KMOD_CTRL) != 0;
    event.alt = (mod & KMOD_ALT) != 0;
    event.shift = (mod & KMOD_SHIFT) != 0;
    // A combination with Ctrl or Alt may bring a text event of its own
    // (Alt+A types "a" on X11); that one is the key's, not a second key.
    // Ctrl and Alt together stay AltGr, whose text is the character.
    suppressText_ = event.ctrl != event.alt;

    const SDL_Keycode sym = key.keysym.sym;
    if (event.alt && !event.ctrl && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)) return !key.repeat;
    event.key = specialKey(sym, (mod & KMOD_NUM) != 0);
    if (event.key == HostKey::none && (event.ctrl || event.alt)) {
        event.letter = comboKey(key.keysym);
        if (event.letter) event.key = HostKey::letter;
    }
    if (event.key == HostKey::none) return false;  // printable keys come as text
    queue(dosKeyString(event));
    return false;
}

void SdlKeys::keyUp() { suppressText_ = false; }

void SdlKeys::text(const char* text) {
    if (suppressText_) {
        suppressText_ = false;
        return;
    }
    // Malformed bytes are skipped.
    const std::string_view bytes = text;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        const DecodedChar decoded = decodeUtf8({data + at, bytes.size() - at}, Utf8Mode::lax);
        at += static_cast<std::size_t>(decoded.length);
        if (!decoded.valid) continue;
        KeyEvent event;
        event.key = HostKey::character;
        event.character = decoded.character;
        queue(dosKeyString(event));
    }
}

std::string SdlKeys::next() {
    if (keys_.empty()) return "";
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void SdlKeys::queue(std::string key) {
    if (!key.empty() && keys_.size() < keyBufferSize) keys_.push_back(std::move(key));
}

}  // namespace kova::sdl
