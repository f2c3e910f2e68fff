// Placeholder until the FreeType font kit lands: no fonts, as when the
// font file is missing.
#include "platform/raster_font_kit.h"

namespace kova {

namespace {
class NoFonts final : public FontKit {
public:
    int registerFonts(std::string_view) override { return 0; }
    int loadFonts(std::string_view) override { return 0; }
    void selectFont(int) override {}
    void setTextColour(int) override {}
    int textWidth(std::string_view) override { return -1; }
    int drawText(double, double, std::string_view) override { return 0; }
};
}  // namespace

std::unique_ptr<FontKit> makeRasterFontKit(Screen&, const Files&, std::filesystem::path) {
    return std::make_unique<NoFonts>();
}

std::filesystem::path shippedFontPath() { return {}; }

}  // namespace kova
