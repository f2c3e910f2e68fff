// SPDX-License-Identifier: Apache-2.0
#include "sdl/sdl_video.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "sdl/sdl_display_loss.h"

namespace kova::sdl {

namespace {

// Whether the machine has a graphics device that GL could use. Without one
// every GL is Mesa's software rasteriser, slower to load and to draw than
// SDL's own software renderer.
bool graphicsDevicePresent() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return std::filesystem::exists("/dev/nvidia0", error);
}

// Whether the renderer draws through a GL that runs on the CPU (llvmpipe,
// softpipe, swrast), as an X server without a GPU (Xvfb) offers.
bool onSoftwareGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
    const std::string_view name = info.name;
    if (name.rfind("opengl", 0) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned glRenderer = 0x1F01;
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* text = getString ? getString(glRenderer) : nullptr;
    if (!text) return false;
    const std::string_view gl = reinterpret_cast<const char*>(text);
    for (const std::string_view soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (gl.find(soft) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Tries only the window systems the environment names: SDL would
// otherwise fall back to its offscreen driver and show nothing, or let a
// Wayland library print its own complaints.
bool initVideo(std::string& error) {
    std::vector<std::string> drivers;
    if (isSet("SDL_VIDEODRIVER")) {
        drivers.emplace_back();  // the user's choice, as SDL reads it
    } else {
        if (isSet("DISPLAY")) drivers.emplace_back("x11");
        if (isSet("WAYLAND_DISPLAY")) drivers.emplace_back("wayland");
    }
    if (drivers.empty()) {
        error = "cannot open a window: no display (DISPLAY is not set)";
        return false;
    }
    std::string failures;
    for (const std::string& driver : drivers) {
        if (!driver.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
        if (driver.empty() || driver == "x11") installDisplayErrorHandlerFirst();
        if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
        // SDL says only "x11 not available" when the X server is missing.
        const std::string why = driver == "x11"
                                    ? std::string("cannot connect to display ") + std::getenv("DISPLAY")
                                    : std::string(SDL_GetError());
        failures += (failures.empty() ? "" : "; ") + why;
    }
    error = oneLine("cannot open a window: " + failures);
    return false;
}

SDL_Renderer* chooseRenderer(SDL_Window* window) {
    SDL_Renderer* renderer = nullptr;
    // Accelerated where a GPU can take the frames; SDL's plain software
    // renderer where the only GL would be a software one. The user's
    // SDL_RENDER_DRIVER still decides.
    const bool userChoice = isSet("SDL_RENDER_DRIVER");
    if (userChoice || graphicsDevicePresent()) {
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer && !userChoice && onSoftwareGl(renderer)) {
            SDL_DestroyRenderer(renderer);
            renderer = nullptr;
        }
    }
    if (!renderer) {
        // The software renderer draws into the window's surface, which SDL
        // would otherwise back with a GL texture: on a software GL that is
        // llvmpipe's threads and memory spent copying one picture. A plain
        // X image needs neither. The user's SDL_FRAMEBUFFER_ACCELERATION
        // still decides.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    return renderer;
}

}  // namespace kova::sdl
