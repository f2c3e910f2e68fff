// SPDX-License-Identifier: Apache-2.0
#include "testing/fake_font_kit.h"

#include "base/numbers.h"
#include "screen/screen.h"

namespace kova {

// Stands in for the real fonts in tests: selections, colours and drawn text are logged in order in
// one list, and text is painted as plain boxes when there is a screen. Widths come from the
// current font's fixed character width, so layout can be predicted.
FakeFontKit::FakeFontKit(Screen* screen, bool loaded) : screen_(screen), loaded_(loaded) {
    if (loaded_) current_ = 2;
}

int FakeFontKit::loadFonts(std::string_view) {
    if (!loaded_) return 0;
    current_ = 1;
    return 3;
}

void FakeFontKit::selectFont(int n) {
    // Logged before the check, so a number outside 1 to 3 is recorded while the current font
    // stays.
    calls.push_back({"select", n, colour_, 0, 0, ""});
    if (loaded_ && n >= 1 && n <= 3) current_ = n;
}

void FakeFontKit::setTextColour(int colour) {
    colour_ = colour;
    calls.push_back({"colour", current_, colour, 0, 0, ""});
}

int FakeFontKit::textWidth(std::string_view text) {
    if (!loaded_) return -1;
    return static_cast<int>(text.size()) * charWidth[current_];
}

int FakeFontKit::drawText(double x, double y, std::string_view text) {
    // Logged even when no fonts are loaded, with x and y as given, before rounding.
    calls.push_back({"draw", current_, colour_, x, y, std::string(text)});
    if (!loaded_) return 0;
    if (screen_) {
        const int x0 = roundHalfEven(x), y0 = roundHalfEven(y);
        int cx = x0;
        for (const char ch : text) {
            // A blank paints nothing but still advances cx.
            if (ch != ' ')
                screen_->fillBox(cx, y0, cx + charWidth[current_] - 2, y0 + charHeight[current_] - 1,
                                 colour_);
            cx += charWidth[current_];
        }
    }
    return static_cast<int>(text.size()) * charWidth[current_];
}

std::vector<FakeFontKit::Call> FakeFontKit::draws() const {
    std::vector<Call> out;
    for (const auto& c : calls)
        if (c.op == "draw") out.push_back(c);
    return out;
}

}  // namespace kova
