// kova: the command-line companion of kovashield.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/kova_cli.h"

namespace {

extern "C" void onStopSignal(int signal) { kova::requestStop(signal); }

}  // namespace

int main(int argc, char** argv) {
    // A standard stream closed at the start stays closed to the run, so that
    // "-" names nothing rather than whatever file takes its number.
    const auto ifOpen = [](int fd) { return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd; };
    const int input = ifOpen(0);
    const int output = ifOpen(1);
    // A closed pipe fails the write, so the run can clean up before it ends
    // by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a blocking read of standard input has to return so the
    // run can remove its unfinished output.
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &stop, nullptr);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const kova::KovaStreams streams{input, output, std::cout, std::cerr, ::isatty(2) == 1, nullptr};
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
    if (const int signal = kova::stopRequested()) {
        // The caller learns how the run ended, as it would without cleanup.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    return status;
}
