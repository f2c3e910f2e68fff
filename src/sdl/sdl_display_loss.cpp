// SPDX-License-Identifier: Apache-2.0
#include "sdl/sdl_display_loss.h"

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "files/abrupt_exit.h"

namespace kova::sdl {

namespace {

// Xlib ends the process with exit() once the server is gone, and must not
// get control back from its handler: what unwinding would remove goes
// here, then the process.
struct XDisplay;  // Xlib's Display, only ever pointed to
extern "C" int onDisplayLost(XDisplay*) {
    static constexpr char message[] = "kovashield: the connection to the display was lost\n";
    const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(written);
    endAbruptly(1);
}

// Set once the window is being taken down: nothing is left that an X
// error could leave behind, and SDL's own teardown can meet one (a request
// to its window that the server has already destroyed).
std::atomic<bool> displayClosing{false};

// SDL sets a handler of its own around the calls whose errors it expects.
extern "C" int onDisplayError(XDisplay*, void*) {
    if (displayClosing.load()) return 0;
    static constexpr char message[] = "kovashield: the display reported an error\n";
    const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(written);
    endAbruptly(1);
}

using ErrorHandler = int (*)(XDisplay*, void*);

}  // namespace

// Xlib's own handler for a protocol error (the window destroyed by another
// client) calls exit(), which would leave the display file. Set before SDL
// starts: SDL keeps the handler it finds, calls it after its own for every
// error, and puts it back when it quits, when Xlib reports the last errors.
void installDisplayErrorHandlerFirst() {
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY);
    if (!xlib) return;
    if (auto* setHandler =
            reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(::dlsym(xlib, "XSetErrorHandler")))
        setHandler(onDisplayError);
}

// SDL loads Xlib itself; the handlers are set in that same library.
void installDisplayLossHandler() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string_view(driver) != "x11") return;
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!xlib) return;
    using Handler = int (*)(XDisplay*);
    if (auto* setHandler = reinterpret_cast<Handler (*)(Handler)>(::dlsym(xlib, "XSetIOErrorHandler")))
        setHandler(onDisplayLost);
}

void markDisplayClosing() { displayClosing = true; }

}  // namespace kova::sdl
