// SPDX-License-Identifier: Apache-2.0
// Test support for programs in a real X window: a private Xvfb server,
// child processes started without a shell, real key events (xdotool) and
// window captures (xwd).
//
//     if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
//     TempDir dir;
//     Xvfb x;
//     auto program = x.start(KOVASHIELD_EXE, {}, dir.path());
//     const unsigned long window = x.findWindow(*program);
//     RgbImage shot = x.waitForImage(window, [](const RgbImage& i) { return i.at(10, 10) == 0x5555FF; });
//     x.sendKeys(window, {"Escape"});
//     EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 0);
//
// Keys go only after a first frame was seen (waitForImage): before it the
// program may not read them yet. Key names are xdotool's (X keysym names):
// "Escape", "Return", "Up", "F1", "alt+x", "ctrl+c", "a", "eacute". A fatal
// error shows a message box titled "Kovashield error" (findDialog);
// sendKeys to it with "Return" dismisses it.
//
// Timeouts are generous: they only matter when something is wrong, and a
// busy machine is slow.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen/png.h"

namespace kova {

struct ChildOptions {
    std::filesystem::path workingDirectory;  // empty: this process's own
    std::vector<std::pair<std::string, std::string>> setEnvironment;
    std::vector<std::string> unsetEnvironment;
};

// A program started with posix_spawn (never a shell). Its standard output
// and error go to files that can be read at any time.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    // Kills (SIGKILL) and reaps the program if it is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (128 + the signal's number when a signal ended it),
    // or nothing when the program is still running after the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    void sendSignal(int signal);
    std::string standardOutput() const;
    std::string standardError() const;

private:
    friend class Xvfb;
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options, int passFd, int passAs);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outputDir_;
};

struct RunResult {
    int status = -1;  // -1: killed after the timeout
    std::string output;
    std::string error;
};

// Runs a program to its end, or kills it after the timeout.
RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Asks ready until it says yes or the timeout passes; its last answer.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The program's full path on PATH; empty when there is none.
std::filesystem::path findOnPath(const std::string& name);

// Parses the XWD picture format that xwd writes (TrueColor, 24 or 32 bits).
// Throws std::runtime_error on anything else.
RgbImage readXwd(const std::string& bytes);

// A private Xvfb server on a free display number, stopped on destruction.
// Programs started through it end with their ChildProcess: destroy those
// first (declare the Xvfb before them).
class Xvfb {
public:
    // Empty when Xvfb, xdotool, xwd, xwininfo and xprop are all installed; else a
    // message naming what is missing, fit for GTEST_SKIP.
    static std::string missingTools();

    // Throws std::runtime_error when the server does not come up.
    explicit Xvfb(int width = 1280, int height = 1024);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }  // ":N"

    // Ends the server at once (SIGKILL), as a crashed or lost display ends:
    // its clients find their connection gone.
    void killServer();

    // Starts a program with DISPLAY set to this server.
    std::unique_ptr<ChildProcess> start(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const std::filesystem::path& workingDirectory,
                                        ChildOptions options = {});

    // The id of the program's shown window: the one whose _NET_WM_PID (set
    // by SDL itself, there is no window manager) is its process. 0 when
    // none shows up in time or the program ended first. A window of a
    // program that ended before may linger on the server a while; this
    // never finds it.
    unsigned long findWindow(ChildProcess& program,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A shown window titled title that is transient for owner, as SDL's
    // message boxes are (they come from a process of their own and carry
    // no _NET_WM_PID); 0 when none shows up in time.
    unsigned long findDialog(unsigned long owner, const std::string& title,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The one shown window whose title is title (for xdotool a regular
    // expression that may match part of it); 0 when none shows up in time.
    // Throws std::runtime_error when more than one matches: which would be
    // meant is a guess. Prefer findWindow(program).
    unsigned long findWindow(const std::string& title,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Whether the window is gone from the server within the timeout.
    bool waitUntilGone(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Real key presses and releases sent to the window, one after another,
    // each held for delay. The window gets the input focus first. A key
    // missing from the keymap gets a keycode for that long only.
    void sendKeys(unsigned long window, const std::vector<std::string>& keys,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(20));
    // Types text as the keyboard would, each character a key press.
    void typeText(unsigned long window, const std::string& text);

    // The window as it is on screen now.
    RgbImage capture(unsigned long window);
    // Captures until the picture satisfies ready or the timeout passes;
    // returns the last capture either way.
    RgbImage waitForImage(unsigned long window, const std::function<bool(const RgbImage&)>& ready,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Runs an X client (xdotool, xwd, ...) against this server.
    RunResult runClient(const std::string& tool, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::string display_;
    std::unique_ptr<ChildProcess> server_;
};

}  // namespace kova
