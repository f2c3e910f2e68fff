// SPDX-License-Identifier: Apache-2.0
// The fatal-error box, which SDL shows from a child process of its own.
#pragma once

#include <string>

struct SDL_Window;

namespace kova::sdl {

// Makes the box's child go with this process, however that ends. Once.
void watchBoxChildren();

// Shows message in a box over window until the user closes it; a stop
// signal meanwhile ends the process.
void showFatalBox(SDL_Window* window, const std::string& message);

}  // namespace kova::sdl
