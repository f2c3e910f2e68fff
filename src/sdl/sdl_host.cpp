// SPDX-License-Identifier: Apache-2.0
// The SDL2 window: shows the screen, turns SDL key events into DOS key
// strings, rings the bell and notices when the user wants to leave.
#include "sdl/sdl_host.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "files/abrupt_exit.h"
#include "screen/icon.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "sdl/window_geometry.h"
#include "sdl/x11_window.h"

namespace kova {

namespace {

constexpr const char* windowTitle = "Kovashield 2.0";
// A caller that only waits (it polls again at once) sleeps in an empty poll
// until an event comes, the next frame is due, or this time passes. A key
// ends the wait at once.
constexpr Uint32 idleWaitMs = 100;
// A caller that took longer than this between two polls works between them
// (the viewer counting lines): its empty polls do not wait at all.
constexpr auto workingCaller = std::chrono::milliseconds(1);
// Keys typed during long work wait for the next poll, up to a BIOS-like
// buffer; the rest are dropped.
constexpr std::size_t keyBufferSize = 64;

// The endings that can be caught: an interrupt, a stop asked for, a
// closed terminal or logout, a quit from the keyboard.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t stopSignal = 0;
// Set while the fatal-error box waits: everything has unwound by then, and
// the box reads no keys of ours, so a stop ends the process there and then.
volatile std::sig_atomic_t stopEndsAtOnce = 0;

extern "C" void onStopSignal(int signal) {
    if (stopEndsAtOnce) endAbruptly(1);
    stopSignal = signal;
}

// SDL shows a message box from a child process of its own. The one that
// shows the fatal-error box goes with this process, however that ends.
pid_t boxParent = 0;
extern "C" void onForkInChild() {
    if (!stopEndsAtOnce) return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != boxParent) ::_exit(1);
}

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
    static const bool forkWatched = pthread_atfork(nullptr, nullptr, onForkInChild) == 0;
    static_cast<void>(forkWatched);
}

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

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// The key of the main block under a Ctrl or Alt combination: the layout's
// own key where it is one the BIOS knows, else the physical US position.
char comboKey(const SDL_Keysym& keysym) {
    const SDL_Keycode sym = keysym.sym;
    if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9)) return static_cast<char>(sym);
    switch (sym) {
        case SDLK_MINUS:
        case SDLK_EQUALS:
        case SDLK_LEFTBRACKET:
        case SDLK_RIGHTBRACKET:
        case SDLK_BACKSLASH:
        case SDLK_SEMICOLON:
        case SDLK_QUOTE:
        case SDLK_BACKQUOTE:
        case SDLK_COMMA:
        case SDLK_PERIOD:
        case SDLK_SLASH:
            return static_cast<char>(sym);
        default:
            break;
    }
    const SDL_Scancode code = keysym.scancode;
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
        return static_cast<char>('a' + (code - SDL_SCANCODE_A));
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
        return static_cast<char>('1' + (code - SDL_SCANCODE_1));
    if (code == SDL_SCANCODE_0) return '0';
    return 0;
}

HostKey specialKey(SDL_Keycode sym, bool numLock) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return HostKey::enter;
        case SDLK_ESCAPE:
            return HostKey::escape;
        case SDLK_BACKSPACE:
            return HostKey::backspace;
        case SDLK_TAB:
            return HostKey::tab;
        case SDLK_UP:
            return HostKey::up;
        case SDLK_DOWN:
            return HostKey::down;
        case SDLK_LEFT:
            return HostKey::left;
        case SDLK_RIGHT:
            return HostKey::right;
        case SDLK_HOME:
            return HostKey::home;
        case SDLK_END:
            return HostKey::end;
        case SDLK_PAGEUP:
            return HostKey::pageUp;
        case SDLK_PAGEDOWN:
            return HostKey::pageDown;
        case SDLK_INSERT:
            return HostKey::insert;
        case SDLK_DELETE:
            return HostKey::del;
        case SDLK_F1:
            return HostKey::f1;
        case SDLK_F2:
            return HostKey::f2;
        case SDLK_F3:
            return HostKey::f3;
        case SDLK_F4:
            return HostKey::f4;
        case SDLK_F5:
            return HostKey::f5;
        case SDLK_F6:
            return HostKey::f6;
        case SDLK_F7:
            return HostKey::f7;
        case SDLK_F8:
            return HostKey::f8;
        case SDLK_F9:
            return HostKey::f9;
        case SDLK_F10:
            return HostKey::f10;
        case SDLK_F11:
            return HostKey::f11;
        case SDLK_F12:
            return HostKey::f12;
        default:
            break;
    }
    // With Num Lock on the keypad types digits, which arrive as text.
    if (numLock) return HostKey::none;
    switch (sym) {
        case SDLK_KP_8:
            return HostKey::up;
        case SDLK_KP_2:
            return HostKey::down;
        case SDLK_KP_4:
            return HostKey::left;
        case SDLK_KP_6:
            return HostKey::right;
        case SDLK_KP_7:
            return HostKey::home;
        case SDLK_KP_1:
            return HostKey::end;
        case SDLK_KP_9:
            return HostKey::pageUp;
        case SDLK_KP_3:
            return HostKey::pageDown;
        case SDLK_KP_0:
            return HostKey::insert;
        case SDLK_KP_PERIOD:
            return HostKey::del;
        default:
            return HostKey::none;
    }
}

// Decodes UTF-8; malformed bytes are skipped.
std::vector<char32_t> decodeUtf8(const char* text) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p++;
        int extra = lead < 0x80             ? 0
                    : (lead & 0xE0) == 0xC0 ? 1
                    : (lead & 0xF0) == 0xE0 ? 2
                    : (lead & 0xF8) == 0xF0 ? 3
                                            : -1;
        if (extra < 0) continue;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        bool ok = true;
        for (; extra > 0; --extra) {
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (ok) out.push_back(c);
    }
    return out;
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

// Holds back what the audio libraries print while a device is opened: on a
// machine without sound they complain on stderr, and the program is
// meant to run silently there instead.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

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
    void onKeyDown(const SDL_KeyboardEvent& key);
    void onText(const char* text);
    void queueKey(std::string key);
    void presentIfDue();
    bool frameDue();
    void waitForEvent();
    std::string nextKey();
    void handleEvent(const SDL_Event& event);
    void present();
    void uploadPixels();
    void toggleFullScreen();
    void pauseFinishedAudio();
    bool quitting() const { return closed_ || stopSignal != 0; }

    Screen& screen_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;    // 640 x 350, as the program drew it
    SDL_Texture* prescaled_ = nullptr;  // whole-number enlargement of picture_
    WindowSize prescaledSize_{};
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

    std::deque<std::string> keys_;
    bool suppressText_ = false;
    bool closed_ = false;

    bool audioTried_ = false;
    SDL_AudioDeviceID audio_ = 0;
    std::vector<std::int16_t> tone_;
    Uint64 audioIdleAtMs_ = 0;
    bool audioPlaying_ = false;
};

SdlHost::~SdlHost() {
    displayClosing = true;
    if (audio_) SDL_CloseAudioDevice(audio_);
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
    // Accelerated where a GPU can take the frames; SDL's plain software
    // renderer where the only GL would be a software one. The user's
    // SDL_RENDER_DRIVER still decides.
    const bool userChoice = isSet("SDL_RENDER_DRIVER");
    if (window_ && (userChoice || graphicsDevicePresent())) {
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ && !userChoice && onSoftwareGl(renderer_)) {
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
        }
    }
    if (!renderer_ && window_) {
        // The software renderer draws into the window's surface, which SDL
        // would otherwise back with a GL texture: on a software GL that is
        // llvmpipe's threads and memory spent copying one picture. A plain
        // X image needs neither. The user's SDL_FRAMEBUFFER_ACCELERATION
        // still decides.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_) {
        picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     screenWidth, screenHeight);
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
    pauseFinishedAudio();
    const bool callerWorked = std::chrono::steady_clock::now() - lastPoll_ > workingCaller;
    if (keys_.empty() && !callerWorked) {
        waitForEvent();
        if (quitting()) throw QuitRequested{};
        presentIfDue();
    }
    lastPoll_ = std::chrono::steady_clock::now();
    return nextKey();
}

std::string SdlHost::nextKey() {
    if (keys_.empty()) return "";
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

void SdlHost::keepAlive() {
    const Uint64 now = SDL_GetTicks64();
    if (now < nextKeepAliveMs_) return;
    nextKeepAliveMs_ = now + frameMs_;
    pumpEvents();
    presentIfDue();
    pauseFinishedAudio();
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
            onKeyDown(event.key);
            break;
        case SDL_KEYUP:
            suppressText_ = false;
            break;
        case SDL_TEXTINPUT:
            onText(event.text.text);
            break;
        default:
            break;
    }
}

void SdlHost::onKeyDown(const SDL_KeyboardEvent& key) {
    const Uint16 mod = key.keysym.mod;
    KeyEvent event;
    event.ctrl = (mod & KMOD_CTRL) != 0;
    event.alt = (mod & KMOD_ALT) != 0;
    event.shift = (mod & KMOD_SHIFT) != 0;
    // A combination with Ctrl or Alt may bring a text event of its own
    // (Alt+A types "a" on X11); that one is the key's, not a second key.
    // Ctrl and Alt together stay AltGr, whose text is the character.
    suppressText_ = event.ctrl != event.alt;

    const SDL_Keycode sym = key.keysym.sym;
    if (event.alt && !event.ctrl && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)) {
        if (!key.repeat) toggleFullScreen();
        return;
    }
    event.key = specialKey(sym, (mod & KMOD_NUM) != 0);
    if (event.key == HostKey::none && (event.ctrl || event.alt)) {
        event.letter = comboKey(key.keysym);
        if (event.letter) event.key = HostKey::letter;
    }
    if (event.key == HostKey::none) return;  // printable keys come as text
    queueKey(dosKeyString(event));
}

void SdlHost::onText(const char* text) {
    if (suppressText_) {
        suppressText_ = false;
        return;
    }
    for (const char32_t c : decodeUtf8(text)) {
        KeyEvent event;
        event.key = HostKey::character;
        event.character = c;
        queueKey(dosKeyString(event));
    }
}

void SdlHost::queueKey(std::string key) {
    if (!key.empty() && keys_.size() < keyBufferSize) keys_.push_back(std::move(key));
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

void SdlHost::uploadPixels() {
    void* data = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(picture_, nullptr, &data, &pitch) != 0) return;
    std::uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = 0xFF000000u | egaPalette[static_cast<std::size_t>(i)];
    const std::uint8_t* source = screen_.pixels();
    for (int y = 0; y < screenHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(data) + y * pitch);
        for (int x = 0; x < screenWidth; ++x) row[x] = palette[source[y * screenWidth + x] & 15];
    }
    SDL_UnlockTexture(picture_);
}

void SdlHost::present() {
    if (screen_.changeCount() != uploadedChanges_) {
        uploadPixels();
        uploadedChanges_ = screen_.changeCount();
        uploaded_.assign(screen_.pixels(),
                         screen_.pixels() + static_cast<std::size_t>(screenWidth) * screenHeight);
    }
    dirty_ = false;

    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const WindowRect target = letterbox(width, height);
    const SDL_Rect destination{target.x, target.y, target.width, target.height};

    SDL_Texture* shown = picture_;
    const WindowSize wanted = prescaleSize(target);
    if (targetsSupported_ && !(wanted.width == target.width && wanted.height == target.height)) {
        if (!prescaled_ || !(prescaledSize_ == wanted)) {
            if (prescaled_) SDL_DestroyTexture(prescaled_);
            prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                           wanted.width, wanted.height);
            prescaledSize_ = wanted;
            if (prescaled_) SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
        }
        if (prescaled_ && SDL_SetRenderTarget(renderer_, prescaled_) == 0) {
            SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            shown = prescaled_;
        }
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

void SdlHost::beep() {
    if (!audioTried_) {
        // Opened on the first beep only: an open audio device costs CPU
        // even while silent, and most runs never beep.
        audioTried_ = true;
        const QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            SDL_AudioSpec want{};
            want.freq = 44100;
            want.format = AUDIO_S16SYS;
            want.channels = 1;
            want.samples = 1024;
            SDL_AudioSpec have{};
            audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (audio_) {
                // 800 Hz square wave for a quarter second, softened at both
                // ends so it does not click.
                const int samples = want.freq / 4;
                const int fade = want.freq / 200;
                tone_.resize(static_cast<std::size_t>(samples));
                for (int i = 0; i < samples; ++i) {
                    const double phase = std::fmod(i * 800.0 / want.freq, 1.0);
                    const double envelope = std::min({1.0, i / double(fade), (samples - i) / double(fade)});
                    tone_[static_cast<std::size_t>(i)] =
                        static_cast<std::int16_t>((phase < 0.5 ? 1 : -1) * 6000 * envelope);
                }
            }
        }
    }
    if (!audio_) return;
    const Uint32 toneBytes = static_cast<Uint32>(tone_.size() * sizeof(std::int16_t));
    if (SDL_GetQueuedAudioSize(audio_) > 2 * toneBytes) return;  // a bell storm rings no longer
    SDL_QueueAudio(audio_, tone_.data(), toneBytes);
    SDL_PauseAudioDevice(audio_, 0);
    audioPlaying_ = true;
    audioIdleAtMs_ = SDL_GetTicks64() + 250 + 200;
}

void SdlHost::pauseFinishedAudio() {
    if (!audioPlaying_ || SDL_GetTicks64() < audioIdleAtMs_ || SDL_GetQueuedAudioSize(audio_) > 0) return;
    SDL_PauseAudioDevice(audio_, 1);
    audioPlaying_ = false;
}

void SdlHost::reportFatal(const std::string& message) {
    std::fprintf(stderr, "kovashield: %s\n", message.c_str());
    std::fflush(stderr);
    // Nobody waits for a box after a stop was asked for.
    if (!window_ || stopSignal != 0) return;
    boxParent = ::getpid();
    stopEndsAtOnce = 1;
    if (stopSignal != 0) endAbruptly(1);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Kovashield error", message.c_str(), window_);
    stopEndsAtOnce = 0;
}

}  // namespace

std::unique_ptr<Host> makeSdlHost(Screen& screen, std::string& error) {
    auto host = std::make_unique<SdlHost>(screen);
    if (!host->open(error)) return nullptr;
    return host;
}

}  // namespace kova
