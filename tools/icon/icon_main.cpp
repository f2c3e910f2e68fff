// kova_icon OUTDIR SIZE...: draws the program's icon, a shield with a
// keyhole in the screen's EGA colours, as OUTDIR/<N>x<N>/apps/kovashield.png
// for each size N. Shapes are tested at 8 x 8 points per pixel, so small
// sizes stay smooth without a second drawing.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace {

using kova::egaPalette;

constexpr int lightBlue = 9, blue = 1, black = 0, yellow = 14, white = 15;

// A point of the icon, coordinates from 0 to 1 across it.
struct Point {
    double x, y;
};

bool inRoundedSquare(Point p, double margin, double radius) {
    const double dx = std::max(std::abs(p.x - 0.5) - (0.5 - margin - radius), 0.0);
    const double dy = std::max(std::abs(p.y - 0.5) - (0.5 - margin - radius), 0.0);
    return std::abs(p.x - 0.5) <= 0.5 - margin && std::abs(p.y - 0.5) <= 0.5 - margin &&
           dx * dx + dy * dy <= radius * radius;
}

// Straight sides that bend into a point at the bottom; the top is flat.
bool inShield(Point p, double top, double halfWidth, double shoulder, double bottom) {
    if (p.y < top || p.y > bottom) return false;
    const double dx = std::abs(p.x - 0.5);
    if (p.y <= shoulder) return dx <= halfWidth;
    const double t = (p.y - shoulder) / (bottom - shoulder);
    return dx <= halfWidth * std::sqrt(1.0 - t * t);
}

bool inOuterShield(Point p) { return inShield(p, 0.17, 0.29, 0.50, 0.88); }
bool inInnerShield(Point p) { return inShield(p, 0.235, 0.225, 0.50, 0.80); }

bool inKeyhole(Point p) {
    const double dx = p.x - 0.5, dy = p.y - 0.43;
    if (dx * dx + dy * dy <= 0.075 * 0.075) return true;
    if (p.y < 0.43 || p.y > 0.66) return false;
    const double half = 0.03 + (p.y - 0.43) / (0.66 - 0.43) * 0.035;
    return std::abs(dx) <= half;
}

// The colour at a point, or -1 where the icon is transparent. Painted back
// to front: the screen's light blue tile, the shield's black shadow, its
// yellow rim, its blue face and the white keyhole.
int colourAt(Point p) {
    if (!inRoundedSquare(p, 0.03, 0.16)) return -1;
    const Point shadow{p.x - 0.035, p.y - 0.035};
    if (inInnerShield(p)) return inKeyhole(p) ? white : blue;
    if (inOuterShield(p)) return yellow;
    if (inOuterShield(shadow)) return black;
    return lightBlue;
}

std::vector<std::uint8_t> drawIcon(int size) {
    constexpr int samples = 8;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double sum[4] = {0, 0, 0, 0};  // premultiplied
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Point p{(x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size};
                    const int colour = colourAt(p);
                    if (colour < 0) continue;
                    const std::uint32_t c = egaPalette[static_cast<std::size_t>(colour)];
                    sum[0] += c >> 16 & 255;
                    sum[1] += c >> 8 & 255;
                    sum[2] += c & 255;
                    sum[3] += 1;
                }
            }
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (sum[3] == 0) continue;
            for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(sum[k] / sum[3] + 0.5);
            out[3] = static_cast<std::uint8_t>(255.0 * sum[3] / (samples * samples) + 0.5);
        }
    }
    return rgba;
}

bool writeRgbaPng(const std::filesystem::path& file, int size, const std::vector<std::uint8_t>& rgba) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * size * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kova_icon OUTDIR SIZE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "kova_icon: bad size %s\n", argv[i]);
            return 2;
        }
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path file = std::filesystem::path(argv[1]) / dir / "apps" / "kovashield.png";
        std::filesystem::create_directories(file.parent_path());
        if (!writeRgbaPng(file, size, drawIcon(size))) {
            std::fprintf(stderr, "kova_icon: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
