// SPDX-License-Identifier: Apache-2.0
#include "ui/dialog_box.h"

#include "host/host.h"
#include "screen/screen.h"

namespace kova {

// Stores, draws and clears the one dialog rectangle the context refers to. setDialogBox comes
// first; drawing and both ways of clearing read the same record, so the fields must not change
// between drawing a box and clearing it. Clearing paints the background colour and does not bring
// back what the box covered.
void drawDialogBox(UiContext ui) {
    Screen& screen = ui.screen;
    const DialogBox& box = ui.dialogBox;
    const int top = box.top, bottom = box.bottom, left = box.left, right = box.right;
    if (box.fillColour != -1) {
        // The black outline only bounds the fill; the bevel covers it.
        screen.drawBox(left, top, right, bottom, Ega::black);
        // Starts at the centre, (320, 202) for columns 90 to 550 and rows 192 to 212. Black pixels
        // already inside also stop the fill.
        screen.floodFill(left + (right - left) / 2.0, top + (bottom - top) / 2.0, box.fillColour, Ega::black);
    }
    // Dark after light, so three corners of every ring end dark.
    for (int i = 0; i < 3; ++i) {
        // Ring 0 lies on the edges themselves, ring 2 two pixels outside.
        screen.drawLine(left - i, top - i, right + i, top - i, Ega::lightGrey);
        screen.drawLine(left - i, top - i, left - i, bottom + i, Ega::lightGrey);
        screen.drawLine(left - i, bottom + i, right + i, bottom + i, Ega::darkGrey);
        screen.drawLine(right + i, top - i, right + i, bottom + i, Ega::darkGrey);
    }
}

void eraseDialogBox(UiContext ui) {
    const DialogBox& box = ui.dialogBox;
    ui.screen.fillBox(box.left - 2, box.top - 2, box.right + 2, box.bottom + 2, Ega::lightBlue);
}

void waitForKey(UiContext ui) { nextKey(ui.host); }

void setDialogBox(UiContext ui, int top, int bottom, int left, int right, int fillColour) {
    DialogBox& box = ui.dialogBox;
    // The values must fit 16 bits.
    box.top = static_cast<std::int16_t>(top);
    box.bottom = static_cast<std::int16_t>(bottom);
    box.left = static_cast<std::int16_t>(left);
    box.right = static_cast<std::int16_t>(right);
    box.fillColour = static_cast<std::int16_t>(fillColour);
}

void wipeDialogBox(UiContext ui) {
    const DialogBox& box = ui.dialogBox;
    ui.screen.fillBox(box.left - 3, box.top - 3, box.right + 3, box.bottom + 3, Ega::lightBlue);
}

}  // namespace kova
