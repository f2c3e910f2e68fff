#include "testing/test_program.h"

#include "platform/raster_font_kit.h"

namespace kova {

namespace {
std::unique_ptr<FontKit> makeFonts(bool realFonts, Screen& screen, const Files& files) {
    if (realFonts) return makeRasterFontKit(screen, files, std::filesystem::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon");
    return std::make_unique<FakeFontKit>(&screen);
}
}  // namespace

TestProgram::TestProgram(bool realFonts)
    : fontKit(makeFonts(realFonts, screen, files)),
      program(Platform{screen, host, files, *fontKit, commands, random}) {
    screen.setScreenMode(ScreenMode::graphics);
}

}  // namespace kova
