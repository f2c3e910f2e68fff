// SPDX-License-Identifier: Apache-2.0
#include "app/run_program.h"

#include <algorithm>
#include <cstdint>

#include "app/main_loop.h"
#include "base/failure.h"
#include "session/program.h"
#include "text/utf8.h"

namespace kova {

namespace {

// Longest directory shown, in characters: the title bar has other uses.
constexpr std::size_t shownCharacters = 48;

// The characters of a host name; a byte that is not UTF-8, or a control
// character, becomes the replacement mark so the window system takes it.
std::u32string charactersOf(std::string_view bytes) {
    std::u32string out;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const DecodedChar decoded = decodeUtf8({data + i, bytes.size() - i});
        const char32_t c = decoded.character;
        out.push_back(!decoded.valid || c < 0x20 || (c >= 0x7F && c < 0xA0) ? replacementMark : c);
        i += static_cast<std::size_t>(std::max(decoded.length, 1));
    }
    return out;
}

}  // namespace

int runProgram(Program& program, const std::string& givenFile) {
    try {
        mainLoop(program, givenFile);
    } catch (const QuitRequested&) {
        return 0;
    } catch (const PlatformFailure& failure) {
        program.host().reportFatal(failure.what());
        return 1;
    }
    return 0;
}

std::string windowTitle(const std::filesystem::path& driveC, std::string_view home) {
    std::string directory = driveC.string();
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home.size() > 1 && home.front() == '/' && directory.starts_with(home) &&
        (directory.size() == home.size() || directory[home.size()] == '/'))
        directory = "~" + directory.substr(home.size());
    std::u32string shown = charactersOf(directory);
    if (shown.size() > shownCharacters)
        shown = U"\u2026" + shown.substr(shown.size() - (shownCharacters - 1));
    std::string title = "Kovashield 2.0 \u2013 ";
    for (const char32_t c : shown) appendUtf8(title, c);
    return title;
}

}  // namespace kova
