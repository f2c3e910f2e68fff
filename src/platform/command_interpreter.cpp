// SPDX-License-Identifier: Apache-2.0
#include "platform/command_interpreter.h"

#include <algorithm>

#include "host/host.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kova {

namespace {

// Runs a command line by splitting it at spaces, looking up the first word in upper case and
// passing the remaining words to the program found.
std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        // The last word has no space after it: find gives npos, which min turns into the line's
        // length.
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

}  // namespace

void CommandInterpreter::registerProgram(std::string name, Program program) {
    // Registering a name again replaces the earlier program.
    programs_[upperCased(name)] = std::move(program);
}

void CommandInterpreter::runCommand(Platform& platform, std::string_view commandLine) {
    std::vector<std::string> words = splitWords(commandLine);
    if (words.empty()) return;
    const auto found = programs_.find(upperCased(words.front()));
    if (found == programs_.end()) {
        platform.screen.setTextColours(Ega::lightGrey, Ega::black);
        platform.screen.printText("Bad command or file name");
        // Waits until a key arrives, so a scripted run needs one more key here or ends in
        // ScriptExhausted.
        nextKey(platform.host);
        return;
    }
    words.erase(words.begin());
    // Copied, so a program may register others without pulling the ground
    // from under itself.
    const Program program = found->second;
    program(platform, words);
}

}  // namespace kova
