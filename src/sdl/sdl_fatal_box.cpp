// SPDX-License-Identifier: Apache-2.0
#include "sdl/sdl_fatal_box.h"

#include <SDL.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "files/abrupt_exit.h"
#include "sdl/sdl_signals.h"

namespace kova::sdl {

namespace {

// SDL shows a message box from a child process of its own. The one that
// shows the fatal-error box goes with this process, however that ends.
pid_t boxParent = 0;
extern "C" void onForkInChild() {
    if (!stopEndsAtOnce) return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != boxParent) ::_exit(1);
}

}  // namespace

void watchBoxChildren() {
    static const bool forkWatched = pthread_atfork(nullptr, nullptr, onForkInChild) == 0;
    static_cast<void>(forkWatched);
}

void showFatalBox(SDL_Window* window, const std::string& message) {
    boxParent = ::getpid();
    stopEndsAtOnce = 1;
    if (stopSignalCaught() != 0) endAbruptly(1);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Kovashield error", message.c_str(), window);
    stopEndsAtOnce = 0;
}

}  // namespace kova::sdl
