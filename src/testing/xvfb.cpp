// SPDX-License-Identifier: Apache-2.0
#include "testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs programs under a private X server and looks at them from outside. ChildProcess spawns one
// process with its output going to files and reaps it; runProgram wraps that for tools that run to
// their end. Xvfb starts the server as such a child, learns its display number through a pipe, and
// hands that display to the programs under test and to the X tools. Finding windows, sending keys
// and taking pictures all work by running a tool and parsing what it prints, repeated until a
// deadline where the answer may come late.
extern char** environ;

namespace kova {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as empty here rather than throwing. While the child still
// runs, this gives what it has written so far.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards. The
// directory belongs to one ChildProcess, which removes it.
std::filesystem::path makeOutputDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kova-child-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

// Starts from this process's environment, leaves out what the options unset or replace, then
// appends the replacements. A name that is both unset and set therefore ends up set, since
// unsetting touches only inherited entries.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    const auto overridden = [&options](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const auto& n : options.unsetEnvironment) {
            if (n == name) return true;
        }
        for (const auto& [n, value] : options.setEnvironment) {
            if (n == name) return true;
        }
        return false;
    };
    // Inherited entries that are about to be set again are skipped, because a duplicate name would
    // leave it to the child which value it finds.
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    for (const auto& [name, value] : options.setEnvironment) env.push_back(name + "=" + value);
    return env;
}

// The pointers borrow the strings' own buffers, so strings must outlive the result and stay
// unchanged while it is used. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Folds both kinds of ending into one number, as a shell does: exit code 3 stays 3, and death by
// SIGKILL (9) becomes 137.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Header fields are read most significant byte first, whatever this machine's order: 00 00 01 40
// gives 320. The length test comes first, so a short or empty input throws instead of reading past
// the end.
std::uint32_t readBig32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::runtime_error("XWD: truncated header");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

int lowestBit(std::uint32_t mask) {
    int shift = 0;
    // The test for zero keeps an empty mask from looping forever; it gives shift 0.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales one colour channel to 0..255 by the width of its mask. Mask 0xFF00 has shift 8 and max
// 255, so pixel 0x123456 gives 0x34. An empty mask returns early, as max would be zero and the
// division would fail.
std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (!mask) return 0;
    const int shift = lowestBit(mask);
    const std::uint32_t max = mask >> shift;
    return ((pixel & mask) >> shift) * 255 / max;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options)
    : ChildProcess(program, arguments, options, -1, -1) {}

// Both constructors end here. A passFd of -1 means no extra descriptor; otherwise the child sees
// passFd under the number passAs. The constructor returns once the process is started, not once it
// is ready.
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options, int passFd, int passAs) {
    outputDir_ = makeOutputDir();
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = childEnvironment(options);
    const std::string out = (outputDir_ / "stdout").string(), err = (outputDir_ / "stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files rather than pipes, so a child that prints a lot never blocks on a
    // reader, and the text can still be read after it has ended.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the child in the order added. The copy made by dup2 loses the
    // close-on-exec flag, so passAs stays open in the new program even when passFd itself is
    // closed.
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, passAs);
    if (!options.workingDirectory.empty()) {
        // This comes after the opens and before the program is executed, so a relative program
        // path is looked up from the new directory.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // Its own process group, so that a signal meant for the test run does
    // not reach it and a kill reaches nothing else.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Blocked and ignored signals would otherwise be inherited from the test process. An empty
    // mask and default handling let SIGTERM end a child that does not handle it itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    // argp and envp point into argv and env, which must stay alive until posix_spawn returns.
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code instead of setting errno. The destructor does not run for
    // an object whose constructor throws, so the output directory is removed here.
    if (rc != 0) {
        std::filesystem::remove_all(outputDir_);
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    // A set status_ means the child has been reaped and its pid may belong to another process by
    // now, so only an unreaped child is killed. The wait then collects it, leaving no zombie, and
    // is retried when a signal interrupts it.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(outputDir_, ignored);
}

// Polls without blocking until the child ends or the timeout passes, and returns an empty optional
// in the latter case. The status is kept in status_, since a child can be reaped only once; later
// calls return it at once. A timeout of zero still polls once, which is what running() relies on.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = decodeStatus(raw);
            break;
        }
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
}

bool ChildProcess::running() { return !waitForExit(std::chrono::milliseconds(0)); }

void ChildProcess::sendSignal(int signal) {
    // Once the child is reaped this does nothing, so a late call cannot hit a process that has
    // taken over the pid.
    if (!status_) ::kill(pid_, signal);
}

std::string ChildProcess::standardOutput() const { return readFile(outputDir_ / "stdout"); }
std::string ChildProcess::standardError() const { return readFile(outputDir_ / "stderr"); }

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options, std::chrono::milliseconds timeout) {
    ChildProcess child(program, arguments, options);
    RunResult result;
    // A timeout is reported as -1, and leaving this function then kills the child. Both outputs
    // are copied before that, because the destructor deletes the files.
    result.status = child.waitForExit(timeout).value_or(-1);
    result.output = child.standardOutput();
    result.error = child.standardError();
    return result;
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last test after the deadline catches a condition that came true during the final sleep,
    // and makes a zero timeout test once.
    return ready();
}

// posix_spawn does not search PATH, so tools are resolved here first. The result is an empty path
// when no directory has an executable of that name.
std::filesystem::path findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH stands for the current directory.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

RgbImage readXwd(const std::string& bytes) {
    const std::uint32_t headerSize = readBig32(bytes, 0);
    const std::uint32_t format = readBig32(bytes, 8);
    const int width = static_cast<int>(readBig32(bytes, 16));
    const int height = static_cast<int>(readBig32(bytes, 20));
    const std::uint32_t byteOrder = readBig32(bytes, 28);
    const std::uint32_t bitsPerPixel = readBig32(bytes, 44);
    const std::uint32_t bytesPerLine = readBig32(bytes, 48);
    const std::uint32_t redMask = readBig32(bytes, 56), greenMask = readBig32(bytes, 60),
                        blueMask = readBig32(bytes, 64);
    const std::uint32_t colours = readBig32(bytes, 76);
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) {
        throw std::runtime_error("XWD: only 24- and 32-bit ZPixmap pictures are read");
    }
    // The pixels follow the header and the colour map, whose entries take 12 bytes each: a header
    // of 107 bytes and 256 colours put them at 3179. The sum is done in size_t so that large
    // header values do not wrap at 32 bits.
    const std::size_t start = headerSize + std::size_t{colours} * 12;
    // A width or height too large for int comes out negative from the cast and is refused here,
    // before it can size the image.
    if (width <= 0 || height <= 0 || start + std::size_t{bytesPerLine} * height > bytes.size()) {
        throw std::runtime_error("XWD: truncated picture");
    }
    RgbImage image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    const std::size_t step = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        // Rows are bytesPerLine apart, which may be more than width * step because of padding.
        const auto* row =
            reinterpret_cast<const unsigned char*>(bytes.data() + start + std::size_t{bytesPerLine} * y);
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = row + step * x;
            std::uint32_t pixel = 0;
            for (std::size_t b = 0; b < step; ++b) {
                // byte order 0 is least significant byte first
                const std::size_t at = byteOrder == 0 ? step - 1 - b : b;
                // Builds the pixel from its most significant byte down. With byte order 0 the
                // bytes 56 34 12 00 are taken from the last to the first and give 0x00123456,
                // which the masks can then be applied to.
                pixel = pixel << 8 | p[at];
            }
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                channel(pixel, redMask) << 16 | channel(pixel, greenMask) << 8 | channel(pixel, blueMask);
        }
    }
    return image;
}

// Returns an empty string when every tool is found, otherwise one message naming all that are
// absent.
std::string Xvfb::missingTools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "xwininfo", "xprop"}) {
        if (findOnPath(tool).empty()) missing += (missing.empty() ? "" : ", ") + std::string(tool);
    }
    return missing.empty() ? ""
                           : "needs " + missing + " (Debian packages xvfb, xdotool, x11-apps, x11-utils)";
}

Xvfb::Xvfb(int width, int height) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of spawned programs, apart from the copy the server
    // gets as passAs. That number is above both ends, so dup2 makes a real copy and does not
    // overwrite either.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    // Xvfb picks a free display number itself and writes it to this pipe
    // once it accepts clients.
    const int passAs = std::max(fds[0], fds[1]) + 1;
    try {
        server_.reset(new ChildProcess(
            findOnPath("Xvfb"),
            {"-displayfd", std::to_string(passAs), "-screen", "0",
             std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
            {}, fds[1], passAs));
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // With the parent's write end closed, the server holds the only one left, so its death shows
    // as end of file instead of a wait for the full deadline. The number may arrive in pieces, and
    // only the newline marks it as complete.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // A quiet 100 ms or an interrupted poll goes back to the loop's condition, which checks
        // the deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the server ended before it was ready
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // If this throws, server_ is already a complete member, so its destructor kills and reaps the
    // server.
    if (number.find('\n') == std::string::npos) {
        throw std::runtime_error("Xvfb did not start: " + server_->standardError());
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
    if (server_) {
        // SIGTERM lets the server remove its lock file and socket; SIGKILL follows if it has not
        // ended in two seconds. Destroying server_ afterwards reaps it.
        server_->sendSignal(SIGTERM);
        if (!server_->waitForExit(std::chrono::seconds(2))) server_->sendSignal(SIGKILL);
    }
}

// Ends the server abruptly and waits for it, so its clients have lost their connection on return.
// server_ is then null, which makes a second call and the destructor do nothing.
void Xvfb::killServer() {
    if (!server_) return;
    server_->sendSignal(SIGKILL);
    server_->waitForExit(std::chrono::seconds(5));
    server_.reset();
}

std::unique_ptr<ChildProcess> Xvfb::start(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDirectory,
                                          ChildOptions options) {
    // options is a copy, so the caller's object stays as it was; a working directory set in it is
    // replaced by the argument. Without the two variables removed below, an SDL program could
    // choose a video driver other than X11 and never appear on this display.
    options.workingDirectory = workingDirectory;
    options.setEnvironment.emplace_back("DISPLAY", display_);
    options.unsetEnvironment.emplace_back("WAYLAND_DISPLAY");
    options.unsetEnvironment.emplace_back("SDL_VIDEODRIVER");
    return std::make_unique<ChildProcess>(program, arguments, options);
}

RunResult Xvfb::runClient(const std::string& tool, const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout) {
    ChildOptions options;
    options.setEnvironment.emplace_back("DISPLAY", display_);
    return runProgram(findOnPath(tool), arguments, options, timeout);
}

unsigned long Xvfb::findWindow(ChildProcess& program, std::chrono::milliseconds timeout) {
    const std::string pid = std::to_string(program.pid());
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const RunResult found = runClient("xdotool", {"search", "--onlyvisible", "--pid", pid});
        // The tool prints one id per line and strtoul stops at the first line's end, so the first
        // of several windows is returned.
        if (found.status == 0 && !found.output.empty())
            return std::strtoul(found.output.c_str(), nullptr, 10);
        // A program that has ended can no longer open a window, so 0 is returned without waiting
        // out the timeout.
        if (!program.running() || Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The ids of the windows whose title is exactly title, from the tree that
// xwininfo lists: xdotool misses windows whose name is only a UTF-8
// property (SDL's message boxes), xwininfo shows them in quotes.
std::vector<unsigned long> windowsTitled(Xvfb& x, const std::string& title) {
    std::vector<unsigned long> ids;
    std::istringstream lines(x.runClient("xwininfo", {"-root", "-tree"}).output);
    for (std::string line; std::getline(lines, line);) {
        // A line starts with indentation and the id in hexadecimal, which strtoul reads past the
        // 0x and up to the next space.
        if (line.find("\"" + title + "\"") != std::string::npos)
            ids.push_back(std::strtoul(line.c_str(), nullptr, 16));
    }
    return ids;
}

// A window can exist in the tree without being mapped; only a mapped one whose ancestors are
// mapped too is reported as IsViewable.
bool viewable(Xvfb& x, unsigned long window) {
    return x.runClient("xwininfo", {"-id", std::to_string(window)}).output.find("IsViewable") !=
           std::string::npos;
}

}  // namespace

// A dialog must match in three ways: its title, its transient-for hint naming owner, and being
// visible. The hint tells apart equally titled dialogs of different windows. Returns 0 when none
// turns up in time.
unsigned long Xvfb::findDialog(unsigned long owner, const std::string& title,
                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (const unsigned long id : windowsTitled(*this, title)) {
            // "WM_TRANSIENT_FOR(WINDOW): window id # 0x200008"
            const std::string hint =
                runClient("xprop", {"-id", std::to_string(id), "WM_TRANSIENT_FOR"}).output;
            const std::size_t hash = hint.find('#');
            // Parsing starts after the '#', so the sample above yields 0x200008. A window without
            // the hint prints no '#' and is passed over.
            if (hash == std::string::npos || std::strtoul(hint.c_str() + hash + 1, nullptr, 16) != owner)
                continue;
            if (viewable(*this, id)) return id;
        }
        if (Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

unsigned long Xvfb::findWindow(const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const RunResult found = runClient("xdotool", {"search", "--onlyvisible", "--name", title});
        std::vector<unsigned long> ids;
        std::istringstream lines(found.output);
        for (std::string line; std::getline(lines, line);)
            ids.push_back(std::strtoul(line.c_str(), nullptr, 10));
        // The slower search through the window tree runs only when xdotool found nothing, and
        // needs its own visibility check because the tree lists hidden windows too.
        if (ids.empty()) {
            for (const unsigned long id : windowsTitled(*this, title)) {
                if (viewable(*this, id)) ids.push_back(id);
            }
        }
        // Picking one of several matches could send keys to the wrong window, so this throws at
        // once instead of waiting for the others to close.
        if (ids.size() > 1) throw std::runtime_error("more than one window titled " + title);
        if (ids.size() == 1) return ids.front();
        if (Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Xvfb::waitUntilGone(unsigned long window, std::chrono::milliseconds timeout) {
    // xwininfo fails with BadWindow once the server destroyed it.
    return waitUntil(
        [&] {
            return runClient("xwininfo", {"-id", std::to_string(window)}).status != 0;
        },
        timeout);
}

// The window gets the focus and the keys go to it through XTEST, press and
// release alike. With --window, xdotool picks XTEST only while the window
// has the focus and a synthetic event otherwise: a program that ends on a
// key's press drops the focus, its release goes astray, and the server
// holds that key down, so that the next program never sees it pressed.
void Xvfb::sendKeys(unsigned long window, const std::vector<std::string>& keys,
                    std::chrono::milliseconds delay) {
    // No check of xdotool's status: a key that ends the program may leave
    // the next one without a window to focus.
    for (const std::string& key : keys) {
        // One xdotool run per key sets the focus afresh each time, and each run is waited for
        // before the next, which keeps the keys in order.
        runClient("xdotool", {"windowfocus", "--sync", std::to_string(window), "key", "--delay",
                              std::to_string(delay.count()), key});
    }
}

void Xvfb::typeText(unsigned long window, const std::string& text) {
    runClient("xdotool", {"windowfocus", "--sync", std::to_string(window), "type", "--delay", "20", text});
}

RgbImage Xvfb::capture(unsigned long window) {
    const RunResult shot = runClient("xwd", {"-id", std::to_string(window), "-silent"});
    // xwd fails when the window is gone, and its message goes into the exception. On success the
    // picture is its standard output, read back as binary.
    if (shot.status != 0) throw std::runtime_error("xwd failed: " + shot.error);
    return readXwd(shot.output);
}

RgbImage Xvfb::waitForImage(unsigned long window, const std::function<bool(const RgbImage&)>& ready,
                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        RgbImage image = capture(window);
        // The last picture is returned even when ready never accepted it, so the caller must still
        // check what it gets. At least one picture is taken, whatever the timeout.
        if (ready(image) || Clock::now() >= deadline) return image;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kova
