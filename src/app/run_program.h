// SPDX-License-Identifier: Apache-2.0
// The program from start to end as the executable runs it, returning its
// exit status.
#pragma once

namespace kova {

struct Program;

// 0 when the user left, by the menu or by closing the window; 1 after a
// fatal error, whose message the host has been given to report.
int runProgram(Program& program);

}  // namespace kova
