// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

struct SDL_Window;

namespace kova {

// Sets _NET_WM_NAME to the UTF-8 title when the window is an X window:
// SDL converts through the C library's locale, which is "C" in this
// program, and gives up on a title beyond ASCII.
void setUtf8WindowName(SDL_Window* window, const std::string& title);

// Whether the window is on an X server without a window manager, where a
// full-screen request goes unanswered and SDL's idea of the window's size
// parts from the real one.
bool onBareXServer(SDL_Window* window);

}  // namespace kova
