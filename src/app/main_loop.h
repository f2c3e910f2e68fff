#pragma once

namespace kova {

struct Program;

// The whole program, from start-up to the return to text mode.
void mainLoop(Program& program);

}  // namespace kova
