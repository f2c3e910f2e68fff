// SPDX-License-Identifier: Apache-2.0
#include "ui/shadow_text.h"

#include "fonts/font_kit.h"

namespace kova {

// Draws each line back to front: shadow copies first, then the text in its own colour, which must
// come last to cover them; centring only works out x and passes it on.
void drawTextAt(FontKit& fonts, double y, double x, std::string_view text, int shadowColour, int colour) {
    if (shadowColour != -1) {
        fonts.setTextColour(shadowColour);
        fonts.drawText(x, y, text);
        fonts.drawText(x - 1, y - 1, text);
    }
    fonts.setTextColour(colour);
    fonts.drawText(x - 2, y - 2, text);
}

void drawCentredText(FontKit& fonts, double y, std::string_view text, int shadowColour, int colour) {
    const int width = fonts.textWidth(text);
    drawTextAt(fonts, y, 320.0 - width / 2.0, text, shadowColour, colour);
}

}  // namespace kova
