// SPDX-License-Identifier: Apache-2.0
// PNG pictures of the screen, for tests and README pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kova {

class Screen;

// An RGB picture, pixels as 0xRRGGBB row by row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The screen's 640 x 350 pixels in the EGA palette. Throws PlatformFailure
// when the file cannot be written.
void writePng(const Screen& screen, const std::filesystem::path& file);
void writePng(const RgbImage& image, const std::filesystem::path& file);

// Reads any 8-bit PNG as RGB (alpha dropped). Throws PlatformFailure.
RgbImage readPng(const std::filesystem::path& file);

}  // namespace kova
