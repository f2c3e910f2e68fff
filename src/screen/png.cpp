// SPDX-License-Identifier: Apache-2.0
#include "screen/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/failure.h"
#include "screen/screen.h"

namespace kova {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::filesystem::path& file, const char* mode, const char* what) {
    File f(std::fopen(file.c_str(), mode));
    if (!f) throw PlatformFailure(what, file.string(), errno);
    return f;
}

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    // libpng wants no return from here; the jump lands in the caller's
    // setjmp, which turns it into an exception outside libpng's frames.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

}  // namespace

void writePng(const RgbImage& image, const std::filesystem::path& file) {
    File f = openFile(file, "wb", "cannot write");
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw PlatformFailure("cannot write " + file.string() + ": out of memory");
    }
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw PlatformFailure("cannot write " + file.string() + ": " + error);
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t rgb = image.at(x, y);
            row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(rgb >> 16);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(rgb >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(rgb);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(f.get()) != 0 || std::ferror(f.get())) {
        throw PlatformFailure("cannot write", file.string(), errno);
    }
}

void writePng(const Screen& screen, const std::filesystem::path& file) {
    RgbImage image{screenWidth, screenHeight, {}};
    image.pixels.reserve(static_cast<std::size_t>(screenWidth) * screenHeight);
    const std::uint8_t* p = screen.pixels();
    for (int i = 0; i < screenWidth * screenHeight; ++i) image.pixels.push_back(egaPalette[p[i] & 15]);
    writePng(image, file);
}

RgbImage readPng(const std::filesystem::path& file) {
    File f = openFile(file, "rb", "cannot read");
    std::string error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw PlatformFailure("cannot read " + file.string() + ": out of memory");
    }
    RgbImage image;
    std::vector<png_byte> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw PlatformFailure("cannot read " + file.string() + ": " + error);
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    row.resize(png_get_rowbytes(png, info));
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < image.width; ++x) {
            const png_byte* p = &row[static_cast<std::size_t>(x) * 3];
            image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace kova
