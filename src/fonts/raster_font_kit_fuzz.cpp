// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as the .FON file that drive C offers the font kit: every
// registered font is loaded, measured and drawn, also across the screen's
// edges. The fallback font is unset, so only the fuzzed file is read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/files.h"
#include "fonts/raster_font_kit.h"
#include "screen/screen.h"
#include "testing/fuzz_check.h"
#include "testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    static TempDir drive;
    static Screen screen;
    static Files files(drive.path());
    screen.setScreenMode(ScreenMode::graphics);
    writeWholeFile(drive / "FUZZ.FON", fuzzBytes(data, size));

    const auto kit = makeRasterFontKit(screen, files, {});
    const int count = kit->registerFonts("C:\\FUZZ.FON");
    check(count >= 0);
    std::string spec;
    for (int n = 1; n <= count + 1 && n <= 12; ++n) spec += (n > 1 ? "/n" : "n") + std::to_string(n);
    const int loaded = kit->loadFonts(spec);
    check(loaded >= 0 && loaded <= count);
    const std::string texts[] = {"", "Kovashield", std::string("\x00\x01\x7f\x80\xfe\xff", 6),
                                 "W W W W W W W W W W"};
    for (int n = 1; n <= 12; ++n) {
        kit->selectFont(n);
        kit->setTextColour(n % 16);
        for (const auto& text : texts) {
            const int width = kit->textWidth(text);
            check(width >= -1);
            if (text.empty()) check(width <= 0);
            for (const auto& [x, y] : {std::pair{0.0, 0.0}, {630.5, 345.0}, {-50.0, -20.0}, {1e9, -1e9}})
                kit->drawText(x, y, text);
        }
    }
    return 0;
}
