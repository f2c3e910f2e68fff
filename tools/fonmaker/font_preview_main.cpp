// SPDX-License-Identifier: Apache-2.0
// font_preview FONT.FON OUT.png [SCREEN.png]: draws the title banner, the
// main menu and its help lines with the font kit, as the program places
// them, and writes the screen stretched to 4:3 (1280 x 960), as a monitor
// shows the 640 x 350 mode. SCREEN.png, if given, gets the raw pixels.
// Prints the widths of the menu options and of the widest dialog lines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/failure.h"
#include "files/files.h"
#include "fonts/raster_font_kit.h"
#include "screen/png.h"
#include "screen/screen.h"
#include "ui/shadow_text.h"

namespace {

// Draws a fixed sample screen through the font kit, then reports on it as pictures and as a
// printed table of text widths. main has the kit register and load its fonts, draws into the
// Screen that the kit was made with, and passes the result through screenRgb, which turns palette
// indexes into RGB bytes, and stretchTo4by3, which scales them. selectFont governs the drawing and
// measuring calls that follow it, so it has to come before them. The width table only measures,
// after the pictures are written.
std::vector<std::uint8_t> screenRgb(const kova::Screen& screen) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < kova::screenWidth * kova::screenHeight; ++i) {
        const std::uint32_t c = kova::egaPalette[screen.pixels()[i] & 15];
        rgb.push_back(static_cast<std::uint8_t>(c >> 16));
        rgb.push_back(static_cast<std::uint8_t>(c >> 8));
        rgb.push_back(static_cast<std::uint8_t>(c));
    }
    return rgb;
}

// Doubles the width and stretches the height from 350 to 960 rows,
// averaging the source rows each output row covers.
std::vector<std::uint8_t> stretchTo4by3(const std::vector<std::uint8_t>& rgb, int outWidth, int outHeight) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight) *
                                  3);
    // For 960 output rows this is 350 / 960, about 0.365, so an output row lies within one source
    // row or straddles two.
    const double rowsPerOut = static_cast<double>(kova::screenHeight) / outHeight;
    for (int oy = 0; oy < outHeight; ++oy) {
        const double from = oy * rowsPerOut, to = from + rowsPerOut;
        for (int ox = 0; ox < outWidth; ++ox) {
            // Columns are picked, not averaged: at 1280 wide, output columns 0 and 1 both read
            // source column 0, and 2 and 3 read column 1.
            const int sx = ox * kova::screenWidth / outWidth;
            double sum[3] = {0, 0, 0};
            // The second bound stops a last output row whose end rounds to slightly over 350 from
            // reading past the final source row.
            for (int sy = static_cast<int>(from); sy < to && sy < kova::screenHeight; ++sy) {
                // The weight is the part of source row sy that the output row covers. Output row 2
                // spans 0.729 to 1.094, so row 0 weighs 0.271 and row 1 weighs 0.094, which add up
                // to rowsPerOut.
                const double weight = std::min<double>(sy + 1, to) - std::max<double>(sy, from);
                for (int k = 0; k < 3; ++k)
                    sum[k] += weight * rgb[(static_cast<std::size_t>(sy) * kova::screenWidth + sx) * 3 + k];
            }
            // The weights sum to rowsPerOut, so dividing by it gives the mean; 0.5 rounds to the
            // nearest value.
            for (int k = 0; k < 3; ++k)
                out[(static_cast<std::size_t>(oy) * outWidth + ox) * 3 + k] =
                    static_cast<std::uint8_t>(sum[k] / rowsPerOut + 0.5);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: font_preview FONT.FON OUT.png [SCREEN.png]\n");
        return 2;
    }
    kova::Screen screen;
    screen.setScreenMode(kova::ScreenMode::graphics);
    kova::Files files("/nonexistent-drive-c");
    auto kit = kova::makeRasterFontKit(screen, files, argv[1]);
    const int registered = kit->registerFonts("c:\\bc7\\src\\helvb.fon");
    const int loaded = kit->loadFonts("n6/n4/n2");
    std::printf("registered %d, loaded %d\n", registered, loaded);
    // With no font loaded there is nothing to draw with, so the run ends before any picture is
    // written.
    if (loaded == 0) return 1;

    screen.fillBox(0, 0, 639, 349, 9);
    kit->selectFont(1);
    kova::drawCentredText(*kit, 10, "L o r v a n e   P r o d u c t i o n s", 0, 11);
    kit->selectFont(2);
    kova::drawCentredText(*kit, 40, "Kovashield  2.0", 0, 14);
    kit->selectFont(3);
    kova::drawCentredText(*kit, 58, "Whole-file protection by Translation Table", 0, 14);
    screen.drawLine(60, 75, 580, 75, 14);
    // Repeating the rule one pixel right and down in colour 0 gives it a shadow.
    screen.drawLine(61, 76, 581, 76, 0);
    kit->selectFont(2);
    // Trailing spaces pad each option to 27 characters; the width table below measures them
    // without the padding.
    const std::vector<std::string> options = {"1) Create Translation Table", "2) Load Translation Table  ",
                                              "3) Encrypt a file          ", "4) Decrypt a file          ",
                                              "5) Terminate program       "};
    // Options are numbered from 1, hence the index n - 1. Their rows run from 120 to 220 in steps
    // of 25, and the first gets colour 15 as the highlighted one.
    for (int n = 1; n <= 5; ++n)
        kova::drawTextAt(*kit, 25 * n + 95, 225, options[static_cast<std::size_t>(n - 1)], 0,
                         n == 1 ? 15 : 2);
    kova::drawCentredText(*kit, 300, "Use the arrow or number keys to highlight option", 0, 11);
    kova::drawCentredText(*kit, 315, "and then press the <Enter> key to activate.", 0, 11);

    const std::vector<std::uint8_t> stretched = stretchTo4by3(screenRgb(screen), 1280, 960);
    kova::RgbImage picture{1280, 960, {}};
    // Packs three bytes back into one 0xRRGGBB value, the reverse of the split in screenRgb.
    for (std::size_t i = 0; i < stretched.size(); i += 3)
        picture.pixels.push_back(std::uint32_t{stretched[i]} << 16 | std::uint32_t{stretched[i + 1]} << 8 |
                                 stretched[i + 2]);
    try {
        // The stretched picture goes first, so if it fails the raw one is not attempted.
        kova::writePng(picture, argv[2]);
        if (argc > 3) kova::writePng(screen, argv[3]);
    } catch (const kova::PlatformFailure& failure) {
        std::fprintf(stderr, "font_preview: %s\n", failure.what());
        return 1;
    }

    const std::vector<std::string> lines = {
        "1) Create Translation Table",
        "2) Load Translation Table",
        "3) Encrypt a file",
        "4) Decrypt a file",
        "5) Terminate program",
        "Use the arrow or number keys to highlight option",
        "An encryption table is already loaded into memory",
        "and will be over written if you continue. Do you ",
        "No encryption table is loaded into memory for",
        "this operation. Load or create a table, then ",
        "rerun this option. Press any key to continue.",
        "does not exist. Press any key to continue...",
        "wish to proceed with this operation? (Y/N):",
        "Preparing file for display, please wait.",
        "Illegal character detected in filename",
        "L o r v a n e   P r o d u c t i o n s",
        "W A R N I N G !",
    };
    std::printf("%-52s %6s %6s %6s\n", "text", "font1", "font2", "font3");
    for (const std::string& line : lines) {
        int widths[3];
        for (int f = 1; f <= 3; ++f) {
            kit->selectFont(f);
            widths[f - 1] = kit->textWidth(line);
        }
        // The quoted temporary string lives until the printf call ends, so its c_str() stays valid
        // for the call.
        std::printf("%-52s %6d %6d %6d\n", ("\"" + line + "\"").c_str(), widths[0], widths[1], widths[2]);
    }
    return 0;
}
