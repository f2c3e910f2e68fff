#include "app/banner.h"

#include "app/program.h"
#include "app/shadow_text.h"

namespace kova {

void drawBanner(Program& program) {
    FontKit& fonts = program.fonts();
    fonts.selectFont(1);
    drawCentredText(fonts, 10, bannerTitle, 0, 11);
    fonts.selectFont(2);
    drawCentredText(fonts, 40, bannerName, 0, 14);
    fonts.selectFont(3);
    drawCentredText(fonts, 58, bannerNotice, 0, 14);
    // The rule's shadow lies one pixel lower and one further right.
    program.screen().drawLine(60, 75, 580, 75, 14);
    program.screen().drawLine(61, 76, 581, 76, 0);
    fonts.selectFont(2);
}

}  // namespace kova
