// SPDX-License-Identifier: Apache-2.0
// The one current dialog rectangle.
#pragma once

#include <cstdint>

#include "screen/screen.h"

namespace kova {

class FontKit;
class Host;

// Edges are inclusive pixel rows and columns; the bevel lies two pixels
// outside them. The record keeps the last dialog's values until the next
// dialog sets them.
struct DialogBox {
    std::int16_t top = 0;
    std::int16_t bottom = 0;
    std::int16_t right = 0;
    std::int16_t left = 0;
    std::int16_t fillColour = Ega::black;  // -1: the bevel only
};

// What the dialogs, the prompt and the banner work with: the screen, its
// fonts, the keyboard and the one dialog box. The program hands its own.
struct UiContext {
    Screen& screen;
    FontKit& fonts;
    Host& host;
    DialogBox& dialogBox;
};

// Sets all five fields.
void setDialogBox(UiContext ui, int top, int bottom, int left, int right, int fillColour);

// Fills the rectangle (unless fillColour is -1) and frames it with a raised
// bevel three pixels wide: light grey above and left, dark grey below and
// right.
void drawDialogBox(UiContext ui);
// Paints the rectangle and its bevel in the background colour.
void eraseDialogBox(UiContext ui);
// Paints three pixels beyond the rectangle on each side in the background
// colour, which covers the bevel with a pixel to spare.
void wipeDialogBox(UiContext ui);
// Returns after one key press, which it consumes.
void waitForKey(UiContext ui);

}  // namespace kova
