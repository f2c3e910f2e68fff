// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kova {

struct Program;

// Menu options 3 and 4.
void encryptCommand(Program& program);
void decryptCommand(Program& program);

}  // namespace kova
