// SPDX-License-Identifier: Apache-2.0
// What the program needs of the machine it runs on besides pixels and
// files: the keyboard, the speaker and a window that stays alive.
#pragma once

#include <cstdint>
#include <string>

namespace kova {

class Screen;

class Host {
public:
    virtual ~Host() = default;

    // Never blocks for long: "" when no key is waiting (after a short sleep,
    // so a waiting program uses almost no CPU), else a DOS key string. Shows
    // the screen when it has changed. Throws QuitRequested once the window
    // has been closed or SIGINT, SIGTERM, SIGHUP or SIGQUIT arrived.
    virtual std::string pollKey() = 0;

    // A short tone of about 800 Hz for a quarter second, without stopping
    // the program; silent where there is no audio.
    virtual void beep() = 0;

    // Called often during long work that reads no keys: repaints at display
    // rate and answers the window system. Reads no keys. Cheap when nothing
    // is due.
    virtual void keepAlive() = 0;

    // The Screen::changeCount() of the picture the window shows now. Drawing
    // that should be seen step by step (the spinner) waits until it passes
    // its last change. A host that shows every change at once says so.
    virtual std::uint64_t shownChange() const { return ~std::uint64_t{0}; }

    // Shows a fatal error where the user will see it (a message box where a
    // display exists; stderr always).
    virtual void reportFatal(const std::string& message) = 0;

    // Names the window (UTF-8); a host without one ignores it.
    virtual void setTitle(const std::string& title) { (void)title; }
};

// Waits for the next key and returns it.
inline std::string nextKey(Host& host) {
    std::string key;
    while (key.empty()) key = host.pollKey();
    return key;
}

}  // namespace kova
