// The one current dialog rectangle.
#pragma once

#include <cstdint>

namespace kova {

struct Program;

// Edges are inclusive pixel rows and columns; the bevel lies two pixels
// outside them. The record keeps the last dialog's values until the next
// dialog sets them.
struct DialogBox {
    std::int16_t top = 0;
    std::int16_t bottom = 0;
    std::int16_t right = 0;
    std::int16_t left = 0;
    std::int16_t fillColour = 0;  // -1: the bevel only
};

// Sets all five fields.
void setDialogBox(Program& program, int top, int bottom, int left, int right, int fillColour);

// Fills the rectangle (unless fillColour is -1) and frames it with a raised
// bevel three pixels wide: light grey above and left, dark grey below and
// right.
void drawDialogBox(Program& program);
// Paints the rectangle and its bevel in the background colour.
void eraseDialogBox(Program& program);
// Paints three pixels beyond the rectangle on each side in the background
// colour, which covers the bevel with a pixel to spare.
void wipeDialogBox(Program& program);
// Returns after one key press, which it consumes.
void waitForKey(Program& program);

}  // namespace kova
