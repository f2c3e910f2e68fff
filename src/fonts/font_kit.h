// SPDX-License-Identifier: Apache-2.0
// The raster font kit: registers the fonts of a Windows .FON file, loads
// three of them and draws proportional text onto the screen.
#pragma once

#include <string_view>

namespace kova {

// The three loaded fonts the screens draw in, by their number.
inline constexpr int titleFont = 1;  // the banner's title
inline constexpr int textFont = 2;   // the menu, the dialogs, the banner's name
inline constexpr int smallFont = 3;  // the banner's notice, and a line too wide for the text font

class FontKit {
public:
    virtual ~FontKit() = default;
    // Count of fonts registered, numbered from 1 in file order; 0 if the
    // file cannot be read.
    virtual int registerFonts(std::string_view path) = 0;
    // "n6/n4/n2": registered fonts 6, 4 and 2 become loaded fonts 1, 2 and 3;
    // font 1 is current. Returns the count loaded.
    virtual int loadFonts(std::string_view spec) = 0;
    virtual void selectFont(int n) = 0;
    virtual void setTextColour(int colour) = 0;
    // Sum of the advance widths; 0 for ""; -1 with no font loaded.
    virtual int textWidth(std::string_view text) = 0;
    // (x, y) is the top-left corner of the first cell, rounded half to even.
    // Paints only set glyph pixels. Returns the width drawn.
    virtual int drawText(double x, double y, std::string_view text) = 0;
};

}  // namespace kova
