// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace kova {

struct Program;

// Menu options 1 and 2.
void createTableCommand(Program& program);
void loadTableCommand(Program& program);

// Load without its questions, for the table an encrypted file names: the
// file of that name in drive C:'s root, when it is there and is a table
// (a file that is not gets Load's refusal). True when a file of that name
// was there: loaded, or refused with the message.
bool loadTableIfPresent(Program& program, const std::string& name);

}  // namespace kova
