// SPDX-License-Identifier: Apache-2.0
// Every text line of every screen, with an optional two-pixel drop shadow.
#pragma once

#include <string_view>

namespace kova {

class FontKit;

// The visible text sits 2 pixels left of and above (x, y); a shadow colour
// other than -1 adds copies at (x, y) and (x - 1, y - 1) first. The text
// colour is `colour` afterwards. Note the order: y before x.
void drawTextAt(FontKit& fonts, double y, double x, std::string_view text, int shadowColour, int colour);
// Centred on x = 320 by the text's width in the current font.
void drawCentredText(FontKit& fonts, double y, std::string_view text, int shadowColour, int colour);

}  // namespace kova
