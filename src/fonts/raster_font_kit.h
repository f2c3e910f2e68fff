// SPDX-License-Identifier: Apache-2.0
// The font kit over real .FON files.
#pragma once

#include <filesystem>
#include <memory>

#include "fonts/font_kit.h"

namespace kova {

class Files;
class Screen;

// Reads the path given to registerFonts on drive C; where drive C has no
// such file, reads fallbackFont (the copy that ships with the program).
std::unique_ptr<FontKit> makeRasterFontKit(Screen& screen, const Files& files,
                                           std::filesystem::path fallbackFont);

// Where the shipped font lies relative to the running executable.
std::filesystem::path shippedFontPath();

}  // namespace kova
