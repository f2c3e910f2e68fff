// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kova {

struct Program;

// Menu options 1 and 2.
void createTableCommand(Program& program);
void loadTableCommand(Program& program);

}  // namespace kova
