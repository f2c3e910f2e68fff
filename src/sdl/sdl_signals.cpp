// SPDX-License-Identifier: Apache-2.0
#include "sdl/sdl_signals.h"

#include "files/abrupt_exit.h"
#include "sdl/sdl_fatal_box.h"

namespace kova::sdl {

volatile std::sig_atomic_t stopEndsAtOnce = 0;

namespace {

// The endings that can be caught: an interrupt, a stop asked for, a
// closed terminal or logout, a quit from the keyboard.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
    if (stopEndsAtOnce) endAbruptly(1);
    stopSignal = signal;
}

}  // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : stopSignals) {
        // One ignored at the start (nohup, a background job) stays ignored.
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    watchBoxChildren();
}

int stopSignalCaught() { return stopSignal; }

}  // namespace kova::sdl
