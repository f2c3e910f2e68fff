// SPDX-License-Identifier: Apache-2.0
// The program from start to end as the executable runs it, returning its
// exit status.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kova {

struct Program;

// 0 when the user left, by the menu or by closing the window; 1 after a
// fatal error, whose message the host has been given to report.
// A given file is shown first, as mainLoop says.
int runProgram(Program& program, const std::string& givenFile = "");

// The window's title: the program and drive C:'s directory, home as ~, in
// valid UTF-8, the start of a long path cut off.
std::string windowTitle(const std::filesystem::path& driveC, std::string_view home);

}  // namespace kova
