// SPDX-License-Identifier: Apache-2.0
#include "sdl/sdl_bell.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kova::sdl {

namespace {

// Holds back what the audio libraries print while a device is opened: on a
// machine without sound they complain on stderr, and the program is
// meant to run silently there instead.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

SdlBell::~SdlBell() { close(); }

void SdlBell::close() {
    if (device_) SDL_CloseAudioDevice(device_);
    device_ = 0;
    playing_ = false;
}

void SdlBell::open() {
    // Opened on the first beep only: an open audio device costs CPU
    // even while silent, and most runs never beep.
    tried_ = true;
    const QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) return;
    // 800 Hz square wave for a quarter second, softened at both
    // ends so it does not click.
    const int samples = want.freq / 4;
    const int fade = want.freq / 200;
    tone_.resize(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double phase = std::fmod(i * 800.0 / want.freq, 1.0);
        const double envelope = std::min({1.0, i / double(fade), (samples - i) / double(fade)});
        tone_[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>((phase < 0.5 ? 1 : -1) * 6000 * envelope);
    }
}

void SdlBell::ring() {
    if (!tried_) open();
    if (!device_) return;
    const Uint32 toneBytes = static_cast<Uint32>(tone_.size() * sizeof(std::int16_t));
    if (SDL_GetQueuedAudioSize(device_) > 2 * toneBytes) return;  // a bell storm rings no longer
    SDL_QueueAudio(device_, tone_.data(), toneBytes);
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
    idleAtMs_ = SDL_GetTicks64() + 250 + 200;
}

void SdlBell::pauseIfFinished() {
    if (!playing_ || SDL_GetTicks64() < idleAtMs_ || SDL_GetQueuedAudioSize(device_) > 0) return;
    SDL_PauseAudioDevice(device_, 1);
    playing_ = false;
}

}  // namespace kova::sdl
