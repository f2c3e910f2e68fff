// SPDX-License-Identifier: Apache-2.0
// Our own command interpreter: a table of built-in programs by name. No
// shell is ever involved.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct Platform;

class CommandInterpreter {
public:
    // A built-in program gets its arguments (the words after its name) and
    // runs to its end in text mode.
    using Program = std::function<void(Platform&, const std::vector<std::string>& arguments)>;

    void registerProgram(std::string name, Program program);
    // Runs the command line and waits; the outcome is not examined. For a
    // name it does not know, text mode shows "Bad command or file name"
    // until a key is pressed.
    void runCommand(Platform& platform, std::string_view commandLine);

private:
    std::map<std::string, Program> programs_;  // names in capitals
};

}  // namespace kova
