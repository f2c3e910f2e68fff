// The spinner that turns below the box while a file is decrypted.
#pragma once

#include <chrono>
#include <cstdint>

namespace kova {

struct Program;

struct Spinner {
    explicit Spinner(Program& program) : program(program) {}

    Program& program;
    int index = 0;            // 0 before the first step, then 1, 2, 3, 4, 1, ...
    std::int64_t steps = 0;   // every step taken
    std::int64_t drawn = 0;   // the step whose character is on screen
    std::chrono::steady_clock::time_point lastDraw{};

    void advance();
    // Draws the last step if drawing it was put off.
    void finish();
};

// One step: the next of "/-\|" in the cell below the current dialog box.
// A step runs once per 1024 bytes, far more often than a screen can show,
// so after the first few steps a step draws only when a frame's time has
// passed; finish() then puts the last one on screen.
void advanceSpinner(Spinner& spinner);
void drawSpinner(Spinner& spinner);

}  // namespace kova
