// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>

namespace kova {

struct Program;

// Menu options 3 and 4.
void encryptCommand(Program& program);
void decryptCommand(Program& program);

// Decrypt to the screen without its questions, for a file named outside
// the program: the source checks and header refusal of Decrypt; with no
// table in memory, loadTable is first given the table name the header
// carries (trimmed of blanks); it returns whether it told the user why no
// table came of it, else Decrypt's no-table message follows.
void decryptToScreen(Program& program, const std::string& source,
                     const std::function<bool(const std::string& tableName)>& loadTable);

}  // namespace kova
