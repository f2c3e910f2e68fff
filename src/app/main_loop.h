// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace kova {

struct Program;

// Where start-up looks for the fonts on drive C, before the shipped copy.
inline constexpr std::string_view fontFilePath = "c:\\bc7\\src\\helvb.fon";

// The whole program, from start-up to the return to text mode. A file
// given at start (by its name on drive C:) is shown before the first menu.
void mainLoop(Program& program, const std::string& givenFile = "");

// Shows an encrypted file as Decrypt to the screen does, after loading the
// table its header names when that table is on drive C:.
void openGivenFile(Program& program, const std::string& givenFile);

// Runs the command of menu option 1 to 4; 5 runs nothing.
void runMenuOption(Program& program, int option);

// Everything before the first menu: no table, the three fonts, option 1,
// a header without a table name, and the banner on a light blue screen.
void startUp(Program& program);

}  // namespace kova
