// kova: the command-line companion of kovashield.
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
    // A closed pipe is reported as a failed write, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    // No SA_RESTART: a blocking read of standard input has to return so the
    // run can remove its unfinished output.
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (const int signal : kova::stopSignals) ::sigaction(signal, &stop, nullptr);

    const std::vector<std::string> args(argv + 1, argv + argc);
    const kova::KovaStreams streams{0, 1, std::cout, std::cerr, ::isatty(2) == 1, nullptr};
    const int status = kova::runKova(args, streams);
    std::cout.flush();
    if (const int signal = kova::stopRequested()) {
        // The caller learns how the run ended, as it would without cleanup.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    return status;
}
