// The messages and yes/no questions that the commands show. Every one draws
// into the shared dialog box and leaves font 2 current.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct Program;

// Answers are "Y" or "N", always upper case.
// Leaves its box on screen: the caller erases it.
std::string confirmOverwrite(Program& program, std::string_view name);
std::string confirmReplaceTable(Program& program);
// Waits for Y or N in either case; every other key is dropped.
std::string askYesNo(Program& program);

void showFileNotFound(Program& program, std::string_view name);
void showIllegalCharacter(Program& program);
void showPathNotFound(Program& program);
void showNoTableLoaded(Program& program);

// Any other refusal: a blue box around the centred lines, 19 pixels apart
// from y 155, sized by the widest line; waits for a key and erases itself.
void showMessage(Program& program, const std::vector<std::string>& lines);

// A file is about to be written under a name that a directory or a device
// holds: says so and returns true, since no file can take that name.
bool refuseNonFileTarget(Program& program, std::string_view name);

}  // namespace kova
