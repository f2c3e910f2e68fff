// SPDX-License-Identifier: Apache-2.0
#include "app/main_menu.h"

#include <optional>
#include <string>

#include "host/host.h"
#include "screen/keys.h"
#include "session/program.h"
#include "text/text.h"
#include "ui/shadow_text.h"

namespace kova {

namespace {

constexpr int optionCount = static_cast<int>(menuOptionTexts.size());
constexpr double optionX = 225;
constexpr int highlightColour = Ega::white;
constexpr int optionColour = Ega::green;
constexpr int helpColour = Ega::lightCyan;
constexpr int backgroundColour = Ega::lightBlue;
constexpr std::string_view optionLetters = "CLEDT";

double optionY(int n) { return 25.0 * n + 95; }
std::string_view optionText(int n) { return menuOptionTexts[n - 1]; }

// Erasing takes both colours: erased hides only the visible text, so the caller must also pass the
// background as shadowColour.
void drawOptions(FontKit& fonts, int highlight, int shadowColour, bool erased) {
    for (int n = 1; n <= optionCount; ++n) {
        const int colour = erased ? backgroundColour : (n == highlight ? highlightColour : optionColour);
        drawTextAt(fonts, optionY(n), optionX, optionText(n), shadowColour, colour);
    }
}

// Redraws only the visible copies; the shadows stay as they are.
void recolour(FontKit& fonts, int previous, int highlight) {
    fonts.setTextColour(optionColour);
    // The previous option goes first, so that when both are the same one, white is drawn last and
    // stays.
    fonts.drawText(optionX - 2, optionY(previous) - 2, optionText(previous));
    fonts.setTextColour(highlightColour);
    fonts.drawText(optionX - 2, optionY(highlight) - 2, optionText(highlight));
}

}  // namespace

namespace {

// One key in the menu: moves the highlight, or chooses the option returned.
std::optional<int> menuKey(const std::string& key, int& highlight, Host& host) {
    const bool extended = key.size() == 2;
    const char ch = extended ? key[1] : key[0];

    // Scan codes compared as the characters they were upper-cased as.
    const auto is = [ch](Key named) { return ch == static_cast<char>(keyCode(named)); };
    if (is(Key::escape)) {
        return terminateOption;
    } else if (is(Key::end)) {
        if (extended) highlight = terminateOption;
    } else if (is(Key::home)) {
        if (extended) highlight = createTableOption;
    } else if (is(Key::down) || is(Key::right)) {
        if (extended) highlight = highlight % optionCount + 1;
    } else if (is(Key::up) || is(Key::left)) {
        if (extended) highlight = (highlight + optionCount - 2) % optionCount + 1;
    } else if (is(Key::enter)) {
        return highlight;
    } else if (ch >= '1' && ch <= '5') {
        highlight = ch - '0';
    } else if (const auto letter = optionLetters.find(ch); letter != std::string_view::npos) {
        highlight = static_cast<int>(letter) + 1;
    } else {
        host.beep();
    }
    return std::nullopt;
}

}  // namespace

int mainMenu(Program& program, int& highlight) {
    FontKit& fonts = program.fonts();
    if (highlight < createTableOption || highlight > terminateOption) highlight = createTableOption;

    drawOptions(fonts, highlight, Ega::black, false);
    int previous = highlight;
    drawCentredText(fonts, 300, menuHelpLine1, Ega::black, helpColour);
    drawCentredText(fonts, 315, menuHelpLine2, Ega::black, helpColour);

    std::optional<int> chosen;
    while (!chosen) {
        // The whole string is upper-cased before the extended marker is
        // dropped, so an extended key whose scan code is a lower-case
        // letter acts as that capital.
        const std::string key = upperCased(nextKey(program.host()));
        chosen = menuKey(key, highlight, program.host());
        recolour(fonts, previous, highlight);
        previous = highlight;
    }

    if (highlight != terminateOption) drawOptions(fonts, highlight, backgroundColour, true);
    return *chosen;
}

}  // namespace kova
