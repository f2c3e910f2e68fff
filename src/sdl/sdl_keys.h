// SPDX-License-Identifier: Apache-2.0
// The keyboard: SDL's key and text events as DOS key strings, queued until
// the program polls for them.
#pragma once

#include <SDL.h>

#include <deque>
#include <string>

namespace kova::sdl {

class SdlKeys {
public:
    // Whether the key was Alt+Enter, pressed now and not held: the window's
    // own key, which the program never sees.
    bool keyDown(const SDL_KeyboardEvent& key);
    void keyUp();
    void text(const char* text);

    bool empty() const { return keys_.empty(); }
    // The oldest key waiting, or "" when none is.
    std::string next();

private:
    void queue(std::string key);

    std::deque<std::string> keys_;
    bool suppressText_ = false;
};

}  // namespace kova::sdl
