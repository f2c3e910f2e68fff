// SPDX-License-Identifier: Apache-2.0
// kova: the command-line companion of kovashield.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/kova_cli.h"

namespace {

extern "C" void onStopSignal(int signal) { kova::requestStop(signal); }

// A closed standard descriptor would be taken by the next file kova opens,
// which would then be read as the input or written as the output. Each one
// that is closed is held on /dev/null instead. Returns which were closed
// (bit n for descriptor n), so that "-" can still tell a closed stream.
unsigned holdStandardDescriptors() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1u << fd;
        const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held < 0) _exit(1);
        if (held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    return closed;
}

bool ignoredAtStart(int signal) {
    struct sigaction now {};
    return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// Whether two descriptors are one terminal: a bar drawn on the one would
// land in the text written to the other.
bool sameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

// The width of standard error's terminal, else COLUMNS, else 80.
std::size_t terminalColumns() {
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0 && value < 10000)
            return static_cast<std::size_t>(value);
    }
    return 80;
}

}  // namespace

int main(int argc, char** argv) {
    // A standard stream closed at the start stays closed to the run, so that
    // "-" names nothing rather than the /dev/null that now holds its number.
    const unsigned closedAtStart = holdStandardDescriptors();
    const int input = (closedAtStart & 1u) != 0 ? -1 : 0;
    const int output = (closedAtStart & 2u) != 0 ? -1 : 1;
    // A closed pipe fails the write, so the run can clean up before it ends
    // by SIGPIPE; one that the caller ignored makes it an error, as for cat.
    const bool pipeIgnored = ignoredAtStart(SIGPIPE);
    ::signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a blocking read of standard input has to return so the
    // run can remove its unfinished output. A stop signal that the caller
    // ignored (nohup, a background job) stays ignored.
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (const int signal : kova::stopSignals)
        if (!ignoredAtStart(signal)) ::sigaction(signal, &stop, nullptr);

    const std::vector<std::string> args(argv + 1, argv + argc);
    kova::KovaStreams streams{input, output, std::cout, std::cerr, ::isatty(2) == 1, nullptr};
    streams.pipeSignalIgnored = pipeIgnored;
    streams.outputIsErrorTerminal = sameTerminal(1, 2);
    streams.terminalColumns = terminalColumns();
    const int status = kova::runKova(args, streams);
    std::cout.flush();
    if (status == kova::kovaPipeClosed) {
        // A reader that went away ends the run silently, as it ends cat.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::signal(SIGPIPE, SIG_DFL);
        ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
        ::raise(SIGPIPE);
    }
    if (const int signal = kova::signalToEndBy(status, std::cerr)) {
        // The caller learns how the run ended, as it would without cleanup.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    return status;
}
