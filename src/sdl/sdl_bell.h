// SPDX-License-Identifier: Apache-2.0
// The bell: a short tone on the sound device, opened on the first ring.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace kova::sdl {

class SdlBell {
public:
    SdlBell() = default;
    ~SdlBell();
    SdlBell(const SdlBell&) = delete;
    SdlBell& operator=(const SdlBell&) = delete;

    void ring();
    // Before SDL quits.
    void close();
    // An open device costs CPU even while silent: it is paused once the
    // tone has played.
    void pauseIfFinished();

private:
    void open();

    bool tried_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::vector<std::int16_t> tone_;
    Uint64 idleAtMs_ = 0;
    bool playing_ = false;
};

}  // namespace kova::sdl
