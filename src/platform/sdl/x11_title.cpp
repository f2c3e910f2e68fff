// SPDX-License-Identifier: Apache-2.0
// The window's title as X window managers read it. Apart from sdl_host.cpp
// because the X headers define macros (None, Status, ...) that clash there.
#include "platform/sdl/x11_title.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>

namespace kova {

void setUtf8WindowName(SDL_Window* window, const std::string& title) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    // SDL has loaded Xlib; the calls go to that same library.
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!xlib) return;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using ChangeProperty = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    using Flush = int (*)(Display*);
    auto* internAtom = reinterpret_cast<InternAtom>(::dlsym(xlib, "XInternAtom"));
    auto* changeProperty = reinterpret_cast<ChangeProperty>(::dlsym(xlib, "XChangeProperty"));
    auto* flush = reinterpret_cast<Flush>(::dlsym(xlib, "XFlush"));
    if (internAtom && changeProperty && flush) {
        Display* display = info.info.x11.display;
        const Atom name = internAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = internAtom(display, "UTF8_STRING", False);
        changeProperty(display, info.info.x11.window, name, utf8, 8, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        flush(display);
    }
    ::dlclose(xlib);
#else
    static_cast<void>(window);
    static_cast<void>(title);
#endif
}

}  // namespace kova
