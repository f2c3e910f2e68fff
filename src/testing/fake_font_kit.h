// SPDX-License-Identifier: Apache-2.0
// A font kit for tests: every character of loaded font n is a solid block of
// a fixed size, and every call is recorded.
#pragma once

#include <string>
#include <vector>

#include "fonts/font_kit.h"

namespace kova {

class Screen;

class FakeFontKit final : public FontKit {
public:
    struct Call {
        std::string op;  // "select", "colour", "width", "draw"
        int font = 0;
        int colour = 0;
        double x = 0, y = 0;
        std::string text;
    };

    // Without a screen nothing is painted. Widths and heights per loaded
    // font 1, 2, 3.
    explicit FakeFontKit(Screen* screen = nullptr, bool loaded = true);

    int registerFonts(std::string_view) override { return loaded_ ? 6 : 0; }
    int loadFonts(std::string_view) override;
    void selectFont(int n) override;
    void setTextColour(int colour) override;
    int textWidth(std::string_view text) override;
    int drawText(double x, double y, std::string_view text) override;

    int currentFont() const { return current_; }
    int currentColour() const { return colour_; }
    std::vector<Call> calls;
    std::vector<Call> draws() const;  // only the "draw" calls
    void clear() { calls.clear(); }

    int charWidth[4] = {0, 14, 8, 6};
    int charHeight[4] = {0, 26, 13, 10};

private:
    Screen* screen_;
    bool loaded_;
    int current_ = 0;
    int colour_ = 15;
};

}  // namespace kova
