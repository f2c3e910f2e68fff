// SPDX-License-Identifier: Apache-2.0
#include "screen/screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/numbers.h"
#include "text/cell_font.h"

namespace kova {

// Draws lines, boxes, fills and text into one array that holds a colour index per pixel, row by
// row. Lines and box outlines go through setPixel, which clips pixel by pixel; fillBox, floodFill
// and paintCell check their bounds themselves and write the array directly. Colours are cut to
// their low four bits when stored, so a stored pixel can index egaPalette. Calls that paint raise
// changes_; those that return early leave it alone.
const std::array<std::uint32_t, 16> egaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

Screen::Screen() = default;

// Clears even when the mode stays the same; the text colours survive.
void Screen::setScreenMode(ScreenMode mode) {
    mode_ = mode;
    pixels_.fill(0);
    row_ = 1;
    column_ = 1;
    ++changes_;
}

void Screen::setPixel(int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= screenWidth || y >= screenHeight) return;
    pixels_[static_cast<std::size_t>(y) * screenWidth + x] = static_cast<std::uint8_t>(colour & 15);
    ++changes_;
}

int Screen::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= screenWidth || y >= screenHeight) return -1;
    return pixels_[static_cast<std::size_t>(y) * screenWidth + x];
}

void Screen::drawLine(double x1, double y1, double x2, double y2, int colour) {
    // Bresenham over the rounded end points, both included.
    int x = roundHalfEven(x1), y = roundHalfEven(y1);
    const int xEnd = roundHalfEven(x2), yEnd = roundHalfEven(y2);
    const int dx = std::abs(xEnd - x), dy = -std::abs(yEnd - y);
    const int sx = x < xEnd ? 1 : -1, sy = y < yEnd ? 1 : -1;
    // err weighs the two axes, with dy held negative. From (0, 0) to (2, 1) dx is 2, dy -1 and err
    // 1: the first pass steps both ways to (1, 1) and leaves err 2, the second steps only x to (2,
    // 1).
    int err = dx + dy;
    for (;;) {
        setPixel(x, y, colour);
        if (x == xEnd && y == yEnd) break;
        // Taken before either step, so both tests see the same error and one pass can move
        // diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void Screen::drawBox(double x1, double y1, double x2, double y2, int colour) {
    drawLine(x1, y1, x2, y1, colour);
    drawLine(x2, y1, x2, y2, colour);
    drawLine(x2, y2, x1, y2, colour);
    drawLine(x1, y2, x1, y1, colour);
}

void Screen::fillBox(double x1, double y1, double x2, double y2, int colour) {
    int left = roundHalfEven(x1), right = roundHalfEven(x2);
    int top = roundHalfEven(y1), bottom = roundHalfEven(y2);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, screenWidth - 1);
    bottom = std::min(bottom, screenHeight - 1);
    // A box wholly off the screen ends up reversed: x from 700 to 800 becomes left 700, right 639.
    // Without this return the negative width would turn into a huge memset length.
    if (left > right || top > bottom) return;
    const int width = right - left + 1;
    for (int y = top; y <= bottom; ++y) {
        std::memset(&pixels_[static_cast<std::size_t>(y) * screenWidth + left], colour & 15,
                    static_cast<std::size_t>(width));
    }
    ++changes_;
}

namespace {

// A seed at the start of every run of open pixels in row y from left to
// right.
template <typename Open>
void seedRuns(std::vector<std::pair<int, int>>& seeds, int left, int right, int y, const Open& open) {
    bool inRun = false;
    for (int px = left; px <= right; ++px) {
        const bool isOpen = open(px, y);
        // One seed is enough for a run, since the fill widens it both ways, even past left and
        // right. Open pixels at 3 to 5 and at 8 give seeds at 3 and 8.
        if (isOpen && !inRun) seeds.emplace_back(px, y);
        inRun = isOpen;
    }
}

}  // namespace

void Screen::floodFill(double x, double y, int colour, int border) {
    const int startX = roundHalfEven(x), startY = roundHalfEven(y);
    if (border == -1) border = colour;
    std::uint8_t* const pixels = pixels_.data();
    // On screen only; a stored pixel stops at the border or at the colour.
    const auto open = [&](int px, int py) {
        const int p = pixels[static_cast<std::size_t>(py) * screenWidth + px];
        return p != border && p != colour;
    };
    if (startX < 0 || startY < 0 || startX >= screenWidth || startY >= screenHeight || !open(startX, startY))
        return;
    const auto fill = static_cast<std::uint8_t>(colour & 15);
    // Scanline fill: a stack of seeds, each filled left and right. Whole
    // runs are scanned along the row, as a full-screen fill is common.
    std::vector<std::pair<int, int>> seeds{{startX, startY}};
    while (!seeds.empty()) {
        auto [sx, sy] = seeds.back();
        seeds.pop_back();
        // Another seed may have reached this run and painted it since this one was pushed.
        if (!open(sx, sy)) continue;
        int left = sx, right = sx;
        while (left > 0 && open(left - 1, sy)) --left;
        while (right < screenWidth - 1 && open(right + 1, sy)) ++right;
        const int width = right - left + 1;
        std::memset(pixels + static_cast<std::size_t>(sy) * screenWidth + left, fill,
                    static_cast<std::size_t>(width));
        // Only the columns just filled are looked at, so the fill does not leak through diagonal
        // gaps.
        for (int ny : {sy - 1, sy + 1})
            if (ny >= 0 && ny < screenHeight) seedRuns(seeds, left, right, ny, open);
    }
    ++changes_;
}

void Screen::setTextCursor(int row, int column) {
    row_ = row;
    column_ = column;
}

void Screen::setTextColours(int foreground, int background) {
    foreground_ = foreground;
    background_ = background;
}

void Screen::paintCell(int row, int column, const std::uint8_t* glyphRows, int foreground, int background) {
    if (row < 1 || row > textRows || column < 1 || column > textColumns) return;
    // Cells count from 1: row 2, column 3 starts at x 16, y 14.
    const int x0 = (column - 1) * cellWidth, y0 = (row - 1) * cellHeight;
    for (int r = 0; r < cellHeight; ++r) {
        std::uint8_t* line = &pixels_[static_cast<std::size_t>(y0 + r) * screenWidth + x0];
        for (int c = 0; c < cellWidth; ++c) {
            // Bit 7 is the leftmost pixel, so a glyph row of 0x80 lights only the first; clear
            // bits paint the background.
            line[c] =
                static_cast<std::uint8_t>(((glyphRows[r] >> (7 - c)) & 1 ? foreground : background) & 15);
        }
    }
    ++changes_;
}

void Screen::printText(std::string_view text) {
    for (const char ch : text) {
        paintCell(row_, column_, cellGlyph(cp437ToUnicode(static_cast<std::uint8_t>(ch))), foreground_,
                  background_);
        // Counts on past column 80, where paintCell paints nothing: 85 bytes from column 1 leave
        // the cursor at 86.
        ++column_;
    }
}

void Screen::putCell(int row, int column, char32_t character, int foreground, int background) {
    paintCell(row, column, cellGlyph(character), foreground, background);
}

}  // namespace kova
