// SPDX-License-Identifier: Apache-2.0
// What the window needs of X that SDL does not give. Apart from sdl_host.cpp
// because the X headers define macros (None, Status, ...) that clash there.
#include "sdl/x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>

namespace kova {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// The X display and window behind an SDL window, and Xlib as SDL loaded it
// (the calls go to that same library); empty where the window is not X's.
struct X11Window {
    Display* display = nullptr;
    Window window = 0;
    void* xlib = nullptr;

    explicit X11Window(SDL_Window* sdlWindow) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!sdlWindow || SDL_GetWindowWMInfo(sdlWindow, &info) != SDL_TRUE ||
            info.subsystem != SDL_SYSWM_X11)
            return;
        xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        display = info.info.x11.display;
        window = info.info.x11.window;
    }
    ~X11Window() {
        if (xlib) ::dlclose(xlib);
    }
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    template <typename Function>
    Function* function(const char* name) const {
        return xlib ? reinterpret_cast<Function*>(::dlsym(xlib, name)) : nullptr;
    }
};

}  // namespace
#endif

void setUtf8WindowName(SDL_Window* window, const std::string& title) {
#if defined(SDL_VIDEO_DRIVER_X11)
    const X11Window x(window);
    using InternAtom = Atom(Display*, const char*, Bool);
    using ChangeProperty = int(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    using Flush = int(Display*);
    auto* internAtom = x.function<InternAtom>("XInternAtom");
    auto* changeProperty = x.function<ChangeProperty>("XChangeProperty");
    auto* flush = x.function<Flush>("XFlush");
    if (internAtom && changeProperty && flush) {
        Display* display = x.display;
        const Atom name = internAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = internAtom(display, "UTF8_STRING", False);
        changeProperty(display, x.window, name, utf8, 8, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        flush(display);
    }
#else
    static_cast<void>(window);
    static_cast<void>(title);
#endif
}

bool onBareXServer(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    const X11Window x(window);
    using InternAtom = Atom(Display*, const char*, Bool);
    using GetWindowProperty = int(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                  unsigned long*, unsigned char**);
    using DefaultRootWindow = Window(Display*);
    using Free = int(void*);
    auto* internAtom = x.function<InternAtom>("XInternAtom");
    auto* getProperty = x.function<GetWindowProperty>("XGetWindowProperty");
    auto* rootOf = x.function<DefaultRootWindow>("XDefaultRootWindow");
    auto* free = x.function<Free>("XFree");
    if (!internAtom || !getProperty || !rootOf || !free) return false;
    // A window manager that follows the EWMH names itself on the root window.
    const Atom check = internAtom(x.display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = getProperty(x.display, rootOf(x.display), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &items, &after, &data);
    if (data) free(data);
    return status == Success && items == 0;
#else
    static_cast<void>(window);
    return false;
#endif
}

}  // namespace kova
