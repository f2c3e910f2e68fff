// SPDX-License-Identifier: Apache-2.0
// The font kit over FreeType's Windows FNT driver. FreeType parses the .FON
// (a well-kept, heavily fuzzed parser); every glyph is rendered once when
// the file is registered, so drawing and measuring never call it.
#include "fonts/raster_font_kit.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/numbers.h"
#include "files/files.h"
#include "screen/screen.h"

namespace kova {

namespace {

// Raster .FON files are tens of kilobytes; anything far larger is not one.
constexpr std::uintmax_t maxFileBytes = 4u << 20;
// Rendered pixels kept for one file, at one byte each.
constexpr std::size_t maxPixelsPerFile = 32u << 20;
// Coordinates beyond this are off the screen anyway; clamping first keeps
// the rounding and the sums in range.
constexpr double farAway = 1e6;

struct Glyph {
    int width = 0;
    std::vector<std::uint8_t> pixels;  // height x width, row-major, 0 or 1
};

struct RenderedFont {
    int height = 0;
    std::vector<Glyph> glyphs;
    std::array<std::uint16_t, 256> glyphFor{};  // byte -> index into glyphs
};

struct LibraryCloser {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<FT_LibraryRec_, LibraryCloser>;
using Face = std::unique_ptr<FT_FaceRec_, FaceCloser>;

std::optional<std::vector<FT_Byte>> readFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > maxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<FT_Byte> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

Face openFace(FT_Library library, const std::vector<FT_Byte>& bytes, FT_Long index) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face))
        return nullptr;
    Face owned(face);
    const char* format = FT_Get_Font_Format(face);
    if (!format || std::string_view(format) != "Windows FNT") return nullptr;
    return owned;
}

// Renders every glyph that a byte can reach. Empty on any fault: a face
// that cannot serve all its characters is not used at all.
// One glyph's bitmap, or none when the face is damaged. The first glyph
// that has a bitmap sets height; every other must have it.
std::optional<Glyph> loadGlyph(FT_Face face, FT_UInt index, int& height, std::size_t& pixelBudget) {
    Glyph glyph;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) {
        // A glyph of width 0 fails to load; it is an empty glyph. One
        // that claims a width and still fails is damaged.
        if (FT_Load_Glyph(face, index, FT_LOAD_BITMAP_METRICS_ONLY) != 0 || face->glyph->bitmap.width != 0)
            return std::nullopt;
        return glyph;
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP || bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
        return std::nullopt;
    const int rows = static_cast<int>(bitmap.rows);
    if (height == 0) height = rows;
    if (rows != height) return std::nullopt;
    glyph.width = static_cast<int>(bitmap.width);
    const std::size_t pixels = static_cast<std::size_t>(glyph.width) * static_cast<std::size_t>(rows);
    if (pixels > pixelBudget) return std::nullopt;
    pixelBudget -= pixels;
    glyph.pixels.resize(pixels);
    const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < glyph.width; ++c)
            glyph.pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(glyph.width) +
                         static_cast<std::size_t>(c)] = (bitmap.buffer[r * pitch + c / 8] >> (7 - c % 8)) & 1;
    return glyph;
}

std::optional<RenderedFont> renderFace(FT_Face face, std::size_t& pixelBudget) {
    // The face's one charmap is not Unicode, so FreeType does not pick it;
    // without it every character maps to the default glyph.
    if (face->num_charmaps < 1 || FT_Set_Charmap(face, face->charmaps[0])) return std::nullopt;
    // FT_Set_Pixel_Sizes fails for these faces; the one strike is selected.
    if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0)) return std::nullopt;

    RenderedFont font;
    std::vector<int> slotOf(static_cast<std::size_t>(face->num_glyphs), -1);
    for (int byte = 0; byte < 256; ++byte) {
        // Index 0 is the font's default character.
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(byte));
        if (index >= slotOf.size()) return std::nullopt;
        int& slot = slotOf[index];
        if (slot < 0) {
            auto glyph = loadGlyph(face, index, font.height, pixelBudget);
            if (!glyph) return std::nullopt;
            slot = static_cast<int>(font.glyphs.size());
            font.glyphs.push_back(std::move(*glyph));
        }
        font.glyphFor[static_cast<std::size_t>(byte)] = static_cast<std::uint16_t>(slot);
    }
    if (font.height == 0) return std::nullopt;
    return font;
}

// Registered fonts in face-index order; empty when any face is unusable.
std::vector<std::shared_ptr<const RenderedFont>> readFonFile(const std::filesystem::path& file) {
    const auto bytes = readFile(file);
    if (!bytes) return {};
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw)) return {};
    Library library(raw);
    const Face probe = openFace(library.get(), *bytes, -1);
    if (!probe) return {};
    const FT_Long faces = probe->num_faces;
    std::size_t pixelBudget = maxPixelsPerFile;
    std::vector<std::shared_ptr<const RenderedFont>> fonts;
    for (FT_Long index = 0; index < faces; ++index) {
        const Face face = openFace(library.get(), *bytes, index);
        if (!face) return {};
        auto font = renderFace(face.get(), pixelBudget);
        if (!font) return {};
        fonts.push_back(std::make_shared<const RenderedFont>(std::move(*font)));
    }
    return fonts;
}

// Rounds a coordinate; empty when it is not a number at all.
std::optional<long long> toPixel(double value) {
    if (std::isnan(value)) return std::nullopt;
    if (value > farAway) value = farAway;
    if (value < -farAway) value = -farAway;
    return roundHalfEven(value);
}

class RasterFontKit final : public FontKit {
public:
    RasterFontKit(Screen& screen, const Files& files, std::filesystem::path fallbackFont,
                  std::optional<ResolvedFontFile> known)
        : screen_(screen), files_(files), fallback_(std::move(fallbackFont)), known_(std::move(known)) {}

    int registerFonts(std::string_view path) override {
        std::filesystem::path file = fallback_;
        std::optional<std::filesystem::path> onDriveC;
        if (known_ && known_->spec == path)
            onDriveC = std::move(known_->onDriveC);
        else
            onDriveC = files_.hostPath(path);
        known_.reset();
        if (onDriveC) {
            std::error_code error;
            if (std::filesystem::is_regular_file(*onDriveC, error)) file = *onDriveC;
        }
        registered_ = file.empty() ? decltype(registered_){} : readFonFile(file);
        return static_cast<int>(registered_.size());
    }

    int loadFonts(std::string_view spec) override {
        // Each "/"-separated item names one registered font as "n<number>";
        // the i-th item becomes loaded font i. An item the kit cannot serve
        // leaves its font unloaded.
        loaded_.clear();
        current_ = 0;
        int count = 0;
        std::size_t start = 0;
        while (start <= spec.size()) {
            std::size_t end = spec.find('/', start);
            if (end == std::string_view::npos) end = spec.size();
            const int number = registeredNumber(spec.substr(start, end - start));
            std::shared_ptr<const RenderedFont> font;
            if (number >= 1 && number <= static_cast<int>(registered_.size()))
                font = registered_[static_cast<std::size_t>(number - 1)];
            if (font) {
                ++count;
                if (current_ == 0) current_ = static_cast<int>(loaded_.size()) + 1;
            }
            loaded_.push_back(std::move(font));
            start = end + 1;
        }
        return count;
    }

    void selectFont(int n) override {
        if (n >= 1 && n <= static_cast<int>(loaded_.size()) && loaded_[static_cast<std::size_t>(n - 1)])
            current_ = n;
    }

    void setTextColour(int colour) override { colour_ = colour; }

    int textWidth(std::string_view text) override {
        const RenderedFont* font = currentFont();
        if (!font) return -1;
        long long width = 0;
        for (char c : text) width += glyphOf(*font, c).width;
        return clampToInt(width);
    }

    int drawText(double x, double y, std::string_view text) override {
        const RenderedFont* font = currentFont();
        if (!font) return 0;
        const auto left = toPixel(x);
        const auto top = toPixel(y);
        long long width = 0;
        if (!left || !top) {
            for (char c : text) width += glyphOf(*font, c).width;
            return clampToInt(width);
        }
        const long long rowFrom = std::max(0LL, -*top);
        const long long rowTo = std::min<long long>(font->height, screenHeight - *top);
        for (char c : text) {
            const Glyph& glyph = glyphOf(*font, c);
            const long long cellX = *left + width;
            width += glyph.width;
            if (rowFrom >= rowTo || cellX >= screenWidth || cellX + glyph.width <= 0) continue;
            const long long columnFrom = std::max(0LL, -cellX);
            const long long columnTo = std::min<long long>(glyph.width, screenWidth - cellX);
            for (long long r = rowFrom; r < rowTo; ++r) {
                const std::uint8_t* row = glyph.pixels.data() + r * glyph.width;
                for (long long col = columnFrom; col < columnTo; ++col)
                    if (row[col])
                        screen_.setPixel(static_cast<int>(cellX + col), static_cast<int>(*top + r), colour_);
            }
        }
        return clampToInt(width);
    }

private:
    static int registeredNumber(std::string_view item) {
        if (item.size() < 2 || item.size() > 6 || (item[0] != 'n' && item[0] != 'N')) return 0;
        int number = 0;
        for (char c : item.substr(1)) {
            if (c < '0' || c > '9') return 0;
            number = number * 10 + (c - '0');
        }
        return number;
    }

    static const Glyph& glyphOf(const RenderedFont& font, char c) {
        return font.glyphs[font.glyphFor[static_cast<unsigned char>(c)]];
    }

    static int clampToInt(long long value) {
        return value > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                       : static_cast<int>(value);
    }

    const RenderedFont* currentFont() const {
        return current_ == 0 ? nullptr : loaded_[static_cast<std::size_t>(current_ - 1)].get();
    }

    Screen& screen_;
    const Files& files_;
    std::filesystem::path fallback_;
    std::optional<ResolvedFontFile> known_;
    std::vector<std::shared_ptr<const RenderedFont>> registered_;
    std::vector<std::shared_ptr<const RenderedFont>> loaded_;
    int current_ = 0;  // 0: no font loaded
    int colour_ = Ega::white;
};

}  // namespace

std::unique_ptr<FontKit> makeRasterFontKit(Screen& screen, const Files& files,
                                           std::filesystem::path fallbackFont,
                                           std::optional<ResolvedFontFile> known) {
    return std::make_unique<RasterFontKit>(screen, files, std::move(fallbackFont), std::move(known));
}

std::filesystem::path shippedFontPath() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) return {};
    return (exe.parent_path() / ".." / "share" / "kovashield" / "helvb.fon").lexically_normal();
}

}  // namespace kova
