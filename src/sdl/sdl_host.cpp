// SPDX-License-Identifier: Apache-2.0
// The SDL2 window: shows the screen, turns SDL key events into DOS key
// strings, rings the bell and notices when the user wants to leave.
#include "sdl/sdl_host.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>  // IWYU pragma: keep (iwyu takes it for a part of another header)
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "screen/icon.h"
#include "screen/screen.h"
#include "sdl/sdl_bell.h"
#include "sdl/sdl_display_loss.h"
#include "sdl/sdl_fatal_box.h"
#include "sdl/sdl_keys.h"
#include "sdl/sdl_signals.h"
#include "sdl/sdl_video.h"
#include "sdl/window_geometry.h"
#include "sdl/x11_window.h"

namespace kova {

namespace {

using namespace sdl;

constexpr const char* windowTitle = "Kovashield 2.0";
// A caller that only waits (it polls again at once) sleeps in an empty poll
// until an event comes, the next frame is due, or this time passes. A key
// ends the wait at once.
constexpr Uint32 idleWaitMs = 100;
// A caller that took longer than this between two polls works between them
// (the viewer counting lines): its empty polls do not wait at all.
constexpr auto workingCaller = std::chrono::milliseconds(1);

class SdlHost final : public Host {
public:
    explicit SdlHost(Screen& screen) : screen_(screen) {}
    ~SdlHost() override;
    SdlHost(const SdlHost&) = delete;
    SdlHost& operator=(const SdlHost&) = delete;

    bool open(std::string& error);

    std::string pollKey() override;
    void beep() override;
    void keepAlive() override;
    std::uint64_t shownChange() const override { return uploadedChanges_; }
    void reportFatal(const std::string& message) override;
    void setTitle(const std::string& title) override;

private:
    void pumpEvents();
    void presentIfDue();
    bool frameDue();
    void waitForEvent();
    void handleEvent(const SDL_Event& event);
    void present();
    void uploadPixels();
    bool prescale(const WindowSize& wanted);
    void toggleFullScreen();
    bool quitting() const { return closed_ || stopSignalCaught() != 0; }
    Uint32 textureFormat() const;

    Screen& screen_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;    // 640 x 350, as the program drew it
    SDL_Texture* prescaled_ = nullptr;  // whole-number enlargement of picture_
    Uint32 textureFormat_ = SDL_PIXELFORMAT_ARGB8888;
    WindowSize prescaledSize_{};
    // The rows of picture_ that prescaled_ does not show yet; none when
    // staleFrom_ reaches staleTo_.
    int staleFrom_ = 0, staleTo_ = 0;
    bool targetsSupported_ = false;
    // Alt+Enter on a bare X server: the window covers the display, and
    // where it was before.
    bool coveringDisplay_ = false;
    SDL_Rect windowed_{};

    std::uint64_t uploadedChanges_ = ~std::uint64_t{0};
    // The pixels last uploaded: a change that draws the same pixels again
    // (a spinner's same character) costs no frame.
    std::vector<std::uint8_t> uploaded_;
    bool dirty_ = true;  // the window needs drawing again (exposed, resized)
    Uint64 nextPresentMs_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};
    Uint64 nextKeepAliveMs_ = 0;
    Uint32 frameMs_ = 16;

    SdlKeys keys_;
    bool closed_ = false;

    SdlBell bell_;
};

SdlHost::~SdlHost() {
    markDisplayClosing();
    bell_.close();
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    if (picture_) SDL_DestroyTexture(picture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

bool SdlHost::open(std::string& error) {
    // Our own handlers make SIGINT, SIGTERM, SIGHUP and SIGQUIT end the
    // program at its next key wait, after any file work under way.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (!initVideo(error)) return false;
    installStopHandlers();

    WindowSize size = defaultWindowSize;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) size = initialWindowSize(usable.w, usable.h);
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
        frameMs_ = static_cast<Uint32>(std::max(1, 1000 / mode.refresh_rate));
    }

    window_ =
        SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (window_) renderer_ = chooseRenderer(window_);
    if (renderer_) {
        textureFormat_ = textureFormat();
        picture_ = SDL_CreateTexture(renderer_, textureFormat_, SDL_TEXTUREACCESS_STREAMING, screenWidth,
                                     screenHeight);
    }
    if (!picture_) {
        error = oneLine(std::string("cannot open a window: ") + SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(window_, 320, 240);
    // The desktop finds the installed icon through the .desktop entry; this
    // one also serves a program started from anywhere else.
    std::vector<std::uint8_t> icon = drawIcon(64);
    if (SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 64, 64, 32, 64 * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }
    // Shown only now: making the renderer may replace the window with a new
    // one, and nobody should meet the first.
    SDL_ShowWindow(window_);
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    // Every pixel is opaque: blending would only cost time.
    SDL_SetTextureBlendMode(picture_, SDL_BLENDMODE_NONE);
    targetsSupported_ = SDL_RenderTargetSupported(renderer_) == SDL_TRUE;
    SDL_StartTextInput();
    installDisplayLossHandler();
    return true;
}

std::string SdlHost::pollKey() {
    if (quitting()) throw QuitRequested{};
    pumpEvents();
    if (quitting()) throw QuitRequested{};
    presentIfDue();
    bell_.pauseIfFinished();
    const bool callerWorked = std::chrono::steady_clock::now() - lastPoll_ > workingCaller;
    if (keys_.empty() && !callerWorked) {
        waitForEvent();
        if (quitting()) throw QuitRequested{};
        presentIfDue();
    }
    lastPoll_ = std::chrono::steady_clock::now();
    return keys_.next();
}

void SdlHost::keepAlive() {
    const Uint64 now = SDL_GetTicks64();
    if (now < nextKeepAliveMs_) return;
    nextKeepAliveMs_ = now + frameMs_;
    pumpEvents();
    presentIfDue();
    bell_.pauseIfFinished();
}

// Sleeps until an event comes, the next frame is due, or idleWaitMs pass;
// handles what came.
void SdlHost::waitForEvent() {
    Uint32 timeout = idleWaitMs;
    if (frameDue()) {
        const Uint64 now = SDL_GetTicks64();
        timeout = now >= nextPresentMs_
                      ? 0
                      : static_cast<Uint32>(std::min<Uint64>(nextPresentMs_ - now, idleWaitMs));
    }
    SDL_Event event;
    if (timeout > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(timeout)) == 1) handleEvent(event);
    pumpEvents();
}

void SdlHost::pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
}

void SdlHost::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
            dirty_ = true;  // exposed, resized, shown: draw again
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            uploadedChanges_ = ~std::uint64_t{0};
            uploaded_.clear();
            dirty_ = true;
            break;
        case SDL_KEYDOWN:
            if (keys_.keyDown(event.key)) toggleFullScreen();
            break;
        case SDL_KEYUP:
            keys_.keyUp();
            break;
        case SDL_TEXTINPUT:
            keys_.text(event.text.text);
            break;
        default:
            break;
    }
}

// Whether the window shows other pixels than it should.
bool SdlHost::frameDue() {
    if (dirty_) return true;
    if (screen_.changeCount() == uploadedChanges_) return false;
    const std::size_t size = static_cast<std::size_t>(screenWidth) * screenHeight;
    if (uploaded_.size() == size && std::memcmp(uploaded_.data(), screen_.pixels(), size) == 0) {
        uploadedChanges_ = screen_.changeCount();
        return false;
    }
    return true;
}

void SdlHost::presentIfDue() {
    if (!frameDue()) return;
    const Uint64 now = SDL_GetTicks64();
    if (now < nextPresentMs_) return;  // at most one frame per display refresh
    nextPresentMs_ = now + frameMs_;
    present();
}

// The software renderer stretches straight into the window's surface only
// from a texture of the surface's own format; from any other it stretches
// into a fresh surface of the window's size and converts that, every frame.
// The X server's 24-bit visual is RGB888: the pixels ARGB8888 has, without
// alpha, so the upload writes the same words either way.
Uint32 SdlHost::textureFormat() const {
    SDL_RendererInfo info{};
    const bool software =
        SDL_GetRendererInfo(renderer_, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0;
    return software && SDL_GetWindowPixelFormat(window_) == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                                   : SDL_PIXELFORMAT_ARGB8888;
}

// Uploads the rows that differ from the last upload: while a file is
// worked on, only the spinner's few rows change from frame to frame.
void SdlHost::uploadPixels() {
    const std::uint8_t* source = screen_.pixels();
    const std::size_t size = static_cast<std::size_t>(screenWidth) * screenHeight;
    const auto sameRow = [&](int y) {
        const std::size_t at = static_cast<std::size_t>(y) * screenWidth;
        return std::memcmp(uploaded_.data() + at, source + at, screenWidth) == 0;
    };
    int from = 0, to = screenHeight;
    if (uploaded_.size() == size) {
        while (from < to && sameRow(from)) ++from;
        while (to > from && sameRow(to - 1)) --to;
        if (from == to) return;
    }
    const SDL_Rect rows{0, from, screenWidth, to - from};
    void* data = nullptr;
    int pitch = 0;
    // A texture that cannot be locked keeps what it shows until the screen
    // changes again, as a frame that failed always did.
    if (SDL_LockTexture(picture_, &rows, &data, &pitch) != 0) {
        uploaded_.assign(source, source + size);
        return;
    }
    std::uint32_t palette[16];
    // Opaque where the format has alpha; the unused byte of RGB888 stays 0,
    // as a conversion to the window's format would leave it.
    const std::uint32_t opaque = textureFormat_ == SDL_PIXELFORMAT_RGB888 ? 0 : 0xFF000000u;
    for (int i = 0; i < 16; ++i) palette[i] = opaque | egaPalette[static_cast<std::size_t>(i)];
    for (int y = from; y < to; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(data) + (y - from) * pitch);
        for (int x = 0; x < screenWidth; ++x) row[x] = palette[source[y * screenWidth + x] & 15];
    }
    SDL_UnlockTexture(picture_);
    uploaded_.assign(source, source + size);
    if (staleFrom_ >= staleTo_) {
        staleFrom_ = from;
        staleTo_ = to;
    } else {
        staleFrom_ = std::min(staleFrom_, from);
        staleTo_ = std::max(staleTo_, to);
    }
}

// Brings prescaled_ up to date with picture_. SDL's nearest sampling starts
// at the middle of a pixel, so up to a factor of 9 every row of a
// whole-number enlargement comes from row / factor, whichever row a copy
// starts at: copying only the rows that changed gives the same pixels as
// copying all. False where prescaled_ cannot show it.
bool SdlHost::prescale(const WindowSize& wanted) {
    if (!prescaled_ || !(prescaledSize_ == wanted)) {
        if (prescaled_) SDL_DestroyTexture(prescaled_);
        prescaled_ = SDL_CreateTexture(renderer_, textureFormat_, SDL_TEXTUREACCESS_TARGET, wanted.width,
                                       wanted.height);
        prescaledSize_ = wanted;
        if (!prescaled_) return false;
        SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
        SDL_SetTextureBlendMode(prescaled_, SDL_BLENDMODE_NONE);
        staleFrom_ = 0;
        staleTo_ = screenHeight;
    }
    if (staleFrom_ >= staleTo_) return true;
    if (SDL_SetRenderTarget(renderer_, prescaled_) != 0) return false;
    const int factor = wanted.height / screenHeight;
    if (factor > 9) {
        staleFrom_ = 0;
        staleTo_ = screenHeight;
    }
    const SDL_Rect from{0, staleFrom_, screenWidth, staleTo_ - staleFrom_};
    const SDL_Rect to{0, staleFrom_ * factor, wanted.width, (staleTo_ - staleFrom_) * factor};
    SDL_RenderCopy(renderer_, picture_, &from, &to);
    SDL_SetRenderTarget(renderer_, nullptr);
    staleFrom_ = staleTo_ = 0;
    return true;
}

void SdlHost::present() {
    if (screen_.changeCount() != uploadedChanges_) {
        uploadPixels();
        uploadedChanges_ = screen_.changeCount();
    }
    dirty_ = false;

    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const WindowRect target = letterbox(width, height);
    const SDL_Rect destination{target.x, target.y, target.width, target.height};

    SDL_Texture* shown = picture_;
    const WindowSize wanted = prescaleSize(target);
    if (targetsSupported_ && !(wanted.width == target.width && wanted.height == target.height)) {
        if (prescale(wanted)) shown = prescaled_;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, shown, nullptr, &destination);
    SDL_RenderPresent(renderer_);
}

void SdlHost::toggleFullScreen() {
    dirty_ = true;
    // Without a window manager nobody answers the full-screen request and
    // SDL would draw for the display's size into the unchanged window: the
    // window itself is then laid over the display, and laid back.
    if (coveringDisplay_) {
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        coveringDisplay_ = false;
        return;
    }
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_Rect display;
    if (!full && onBareXServer(window_) &&
        SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &display) == 0) {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, display.x, display.y);
        SDL_SetWindowSize(window_, display.w, display.h);
        coveringDisplay_ = true;
        return;
    }
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void SdlHost::setTitle(const std::string& title) {
    SDL_SetWindowTitle(window_, title.c_str());
    setUtf8WindowName(window_, title);
}

void SdlHost::beep() { bell_.ring(); }

void SdlHost::reportFatal(const std::string& message) {
    std::fprintf(stderr, "kovashield: %s\n", message.c_str());
    std::fflush(stderr);
    // Nobody waits for a box after a stop was asked for.
    if (!window_ || stopSignalCaught() != 0) return;
    showFatalBox(window_, message);
}

}  // namespace

std::unique_ptr<Host> makeSdlHost(Screen& screen, std::string& error) {
    auto host = std::make_unique<SdlHost>(screen);
    if (!host->open(error)) return nullptr;
    return host;
}

}  // namespace kova
