// SPDX-License-Identifier: Apache-2.0
// The 640 x 350, 16-colour screen the program draws on. The program owns
// these pixels; a backend only shows them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kova {

constexpr int screenWidth = 640;
constexpr int screenHeight = 350;
constexpr int cellWidth = 8;
constexpr int cellHeight = 14;
constexpr int textColumns = 80;
constexpr int textRows = 25;

enum class ScreenMode { text, graphics };

// The sixteen colours of the EGA palette by name. Each is the index the
// drawing calls take.
struct Ega {
    enum Colour : std::uint8_t {
        black,
        blue,
        green,
        cyan,
        red,
        magenta,
        brown,
        lightGrey,
        darkGrey,
        lightBlue,
        lightGreen,
        lightCyan,
        lightRed,
        lightMagenta,
        yellow,
        white,
    };
};

// The EGA palette as 0xRRGGBB, by Ega::Colour.
extern const std::array<std::uint32_t, 16> egaPalette;

class Screen {
public:
    Screen();

    // Both modes start all colour 0 with the cursor at row 1, column 1.
    void setScreenMode(ScreenMode mode);
    ScreenMode screenMode() const { return mode_; }

    // Real coordinates are rounded half to even. Corners are included.
    // Whatever lies off the screen is clipped; nothing is ever an error.
    void drawLine(double x1, double y1, double x2, double y2, int colour);
    void drawBox(double x1, double y1, double x2, double y2, int colour);
    void fillBox(double x1, double y1, double x2, double y2, int colour);
    // Fills the 4-connected region around (x, y) up to pixels of colour
    // border; border -1 means the fill colour itself.
    void floodFill(double x, double y, int colour, int border);

    void setPixel(int x, int y, int colour);  // clipped
    int pixel(int x, int y) const;            // -1 off screen
    const std::uint8_t* pixels() const { return pixels_.data(); }

    // Character cells: 80 x 25 cells of 8 x 14 pixels, counted from 1.
    void setTextCursor(int row, int column);
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    void setTextColours(int foreground, int background);
    // Paints whole cells from the cursor on (bytes in code page 437) and
    // leaves the cursor behind them; starts no new line.
    void printText(std::string_view text);
    // One cell at (row, column) with a Unicode character, for the viewer.
    void putCell(int row, int column, char32_t character, int foreground, int background);

    // Grows with every change, so a backend repaints only when needed.
    std::uint64_t changeCount() const { return changes_; }

private:
    void paintCell(int row, int column, const std::uint8_t* glyphRows, int foreground, int background);

    std::array<std::uint8_t, screenWidth * screenHeight> pixels_{};
    ScreenMode mode_ = ScreenMode::text;
    int row_ = 1;
    int column_ = 1;
    int foreground_ = Ega::lightGrey;
    int background_ = Ega::black;
    std::uint64_t changes_ = 0;
};

}  // namespace kova
