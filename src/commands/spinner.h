// SPDX-License-Identifier: Apache-2.0
// The spinner that turns below the box while a file is decrypted.
#pragma once

#include <cstdint>

namespace kova {

struct Program;

struct Spinner {
    explicit Spinner(Program& program) : program(program) {}

    Program& program;
    int index = 0;                  // 0 before the first step, then 1, 2, 3, 4, 1, ...
    std::int64_t steps = 0;         // every step taken
    int shownIndex = 0;             // the character on screen, 0 before the first draw
    std::uint64_t drawnChange = 0;  // the screen's change count right after that draw

    void advance();
    // Leaves the character of the last step on screen.
    void finish();
};

// One step: the index moves on to the next of "/-\|". Steps come in bursts
// of a thousand between two repaints of the window, so the character drawn
// is not the step's: the cell shows the next character only once the window
// has shown the last one, and so turns once per repaint. The first step
// draws "/"; finish() puts the character of the last step on screen.
void advanceSpinner(Spinner& spinner);
// Draws the character at shownIndex in the cell below the current box.
void drawSpinner(Spinner& spinner);

}  // namespace kova
