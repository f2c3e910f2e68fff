// SPDX-License-Identifier: Apache-2.0
// The window system and the renderer: the ones the environment names, and
// a renderer that draws at least as fast as SDL's software one.
#pragma once

#include <SDL.h>

#include <string>

namespace kova::sdl {

// Whether the environment variable is set and not empty.
bool isSet(const char* name);

// SDL's messages on one line, as the program's messages are.
std::string oneLine(std::string text);

// Starts SDL's video on the window systems the environment names; false,
// with error set, when none is there.
bool initVideo(std::string& error);

// The renderer for window, or null with SDL's error set.
SDL_Renderer* chooseRenderer(SDL_Window* window);

}  // namespace kova::sdl
