// SPDX-License-Identifier: Apache-2.0
// The font kit over real .FON files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fonts/font_kit.h"

namespace kova {

class Files;
class Screen;

// A path on drive C already resolved, and what it resolved to.
struct ResolvedFontFile {
    std::string spec;
    std::optional<std::filesystem::path> onDriveC;
};

// Reads the path given to registerFonts on drive C; where drive C has no
// such file, reads fallbackFont (the copy that ships with the program).
// A first registerFonts of known.spec takes known's answer: the program
// resolves its font path once at start.
std::unique_ptr<FontKit> makeRasterFontKit(Screen& screen, const Files& files,
                                           std::filesystem::path fallbackFont,
                                           std::optional<ResolvedFontFile> known = std::nullopt);

// Where the shipped font lies relative to the running executable.
std::filesystem::path shippedFontPath();

}  // namespace kova
