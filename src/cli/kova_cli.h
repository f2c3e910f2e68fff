// SPDX-License-Identifier: Apache-2.0
// kova: the command-line companion of kovashield. It reads and writes the
// same table files and encrypted files, through the same table and cipher
// code, for scripts, servers and batches.
#pragma once

#include <csignal>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class FaultInjector;

enum KovaStatus : int {
    kovaSuccess = 0,
    kovaFailed = 1,   // a file operation failed
    kovaRefused = 2,  // bad usage, or input kova will not take
    // Standard output's reader went away; main ends by SIGPIPE, as cat does.
    kovaPipeClosed = 128 + SIGPIPE,
};

// Where a run's bytes and texts go. "-" on the command line is inputFd or
// outputFd; texts (help, info, check-table) go to out, messages to err.
struct KovaStreams {
    int inputFd = 0;
    int outputFd = 1;
    std::ostream& out;
    std::ostream& err;
    // Whether err is a terminal, so a progress bar may be drawn on it.
    bool errIsTerminal = false;
    // Tests: make chosen system calls of the file layer fail.
    FaultInjector* faults = nullptr;
    // The caller ignored SIGPIPE: a closed pipe is then a failure with a
    // message, status 1, instead of an end by the signal.
    bool pipeSignalIgnored = false;
    // Standard output is the terminal that err is: no bar is drawn into
    // the text written there.
    bool outputIsErrorTerminal = false;
    // The width of err's terminal, which a progress bar keeps within.
    std::size_t terminalColumns = 80;
};

// Runs one command line; args exclude the program's name. Returns the exit
// status, or 128 + the signal number once stopRequested() is set.
int runKova(const std::vector<std::string>& args, const KovaStreams& streams);

// Set from a signal handler (one of stopSignals): the run stops at its next
// block or wait, removes unfinished output and returns.
inline constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
void requestStop(int signal);
int stopRequested();
// After a run that returned status: the stop signal the process must end
// by, or 0. A stop that came once the work was complete (status 0) is no
// failure of it, since its outputs have their names: it is noted on err.
int signalToEndBy(int status, std::ostream& err);

}  // namespace kova
