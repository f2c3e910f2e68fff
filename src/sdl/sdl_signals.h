// SPDX-License-Identifier: Apache-2.0
// The endings asked for from outside: a stop signal ends the program at its
// next key wait, after any file work under way.
#pragma once

#include <csignal>

namespace kova::sdl {

// Our own handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT; one ignored at
// the start stays ignored.
void installStopHandlers();

// The stop signal caught, or 0.
int stopSignalCaught();

// Set while the fatal-error box waits: everything has unwound by then, and
// the box reads no keys of ours, so a stop ends the process there and then.
extern volatile std::sig_atomic_t stopEndsAtOnce;

}  // namespace kova::sdl
