// SPDX-License-Identifier: Apache-2.0
#include "ui/banner.h"

#include "fonts/font_kit.h"
#include "screen/screen.h"
#include "ui/shadow_text.h"

namespace kova {

void drawBanner(UiContext ui) {
    FontKit& fonts = ui.fonts;
    fonts.selectFont(titleFont);
    drawCentredText(fonts, 10, bannerTitle, Ega::black, Ega::lightCyan);
    fonts.selectFont(textFont);
    drawCentredText(fonts, 40, bannerName, Ega::black, Ega::yellow);
    fonts.selectFont(smallFont);
    drawCentredText(fonts, 58, bannerNotice, Ega::black, Ega::yellow);
    // The rule's shadow lies one pixel lower and one further right.
    ui.screen.drawLine(60, 75, 580, 75, Ega::yellow);
    ui.screen.drawLine(61, 76, 581, 76, Ega::black);
    fonts.selectFont(textFont);
}

void rebuildScreen(UiContext ui) {
    Screen& screen = ui.screen;
    screen.setScreenMode(ScreenMode::graphics);
    // The fresh screen is all black, so the flood fill up to colour 9 that
    // paints the background paints every pixel: one box does the same.
    screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, Ega::lightBlue);
    drawBanner(ui);
}

}  // namespace kova
