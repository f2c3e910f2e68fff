// SPDX-License-Identifier: Apache-2.0
#include "testing/test_program.h"

#include <algorithm>

#include "fonts/raster_font_kit.h"

namespace kova {

namespace {
// Wires a program to a headless host and either the raster fonts or the recording fake, whose draw
// calls drew() searches.
std::unique_ptr<FontKit> makeFonts(bool realFonts, Screen& screen, const Files& files) {
    if (realFonts)
        return makeRasterFontKit(screen, files,
                                 std::filesystem::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon");
    return std::make_unique<FakeFontKit>(&screen);
}
}  // namespace

// fontKit takes references to screen and files, so both must stay declared before it.
TestProgram::TestProgram(bool realFonts)
    : fontKit(makeFonts(realFonts, screen, files)),
      program(Platform{screen, host, files, *fontKit, commands}) {
    screen.setScreenMode(ScreenMode::graphics);
}

// Needs the fake kit: with real fonts fake() is null.
bool drew(TestProgram& t, std::string_view text) {
    const auto draws = t.fake()->draws();
    return std::any_of(draws.begin(), draws.end(), [&](const auto& c) { return c.text == text; });
}

}  // namespace kova
