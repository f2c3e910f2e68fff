// SPDX-License-Identifier: Apache-2.0
// kova_icon OUTDIR SIZE...: draws the program's icon, a shield with a
// keyhole in the screen's EGA colours, as OUTDIR/<N>x<N>/apps/kovashield.png
// for each size N.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/icon.h"

namespace {

// Writes a square RGBA picture through libpng for each size asked for. main checks a size, makes
// its directory, and passes the pixels from kova::drawIcon to writeRgbaPng, which needs four bytes
// per pixel, row after row from the top. Sizes are handled in turn, and the first bad size or
// failed write ends the run, leaving the icons already written in place.
bool writeRgbaPng(const std::filesystem::path& file, int size, const std::vector<std::uint8_t>& rgba) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the calls below.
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
    // Closing flushes buffered bytes, so a full disk may show only here.
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kova_icon OUTDIR SIZE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        // atoi gives 0 for text that is no number, which the range check then rejects.
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "kova_icon: bad size %s\n", argv[i]);
            return 2;
        }
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path file = std::filesystem::path(argv[1]) / dir / "apps" / "kovashield.png";
        std::filesystem::create_directories(file.parent_path());
        if (!writeRgbaPng(file, size, kova::drawIcon(size))) {
            std::fprintf(stderr, "kova_icon: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
