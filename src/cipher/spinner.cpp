#include "cipher/spinner.h"

#include "app/program.h"
#include "app/shadow_text.h"

namespace kova {

namespace {
constexpr std::string_view spinnerCharacters = "/-\\|";
// Every step up to here draws, so short files show each character.
constexpr std::int64_t stepsAlwaysDrawn = 16;
// Later steps look at the clock only this often; reading it costs more than
// a step should.
constexpr std::int64_t clockInterval = 16;
constexpr auto frameTime = std::chrono::milliseconds(15);
}  // namespace

void Spinner::advance() { advanceSpinner(*this); }

void Spinner::finish() {
    if (steps > 0 && drawn != steps) drawSpinner(*this);
}

void advanceSpinner(Spinner& spinner) {
    spinner.index = spinner.index % 4 + 1;
    ++spinner.steps;
    if (spinner.steps <= stepsAlwaysDrawn) {
        drawSpinner(spinner);
        return;
    }
    if (spinner.steps % clockInterval != 0) return;
    if (std::chrono::steady_clock::now() - spinner.lastDraw >= frameTime) drawSpinner(spinner);
}

void drawSpinner(Spinner& spinner) {
    Program& program = spinner.program;
    const int bottom = program.dialogBox.bottom;
    program.screen().fillBox(300, bottom + 25, 340, bottom + 50, 9);
    drawTextAt(program.fonts(), bottom + 30, 320, spinnerCharacters.substr(static_cast<std::size_t>(spinner.index - 1), 1),
               0, 14);
    spinner.drawn = spinner.steps;
    spinner.lastDraw = std::chrono::steady_clock::now();
}

}  // namespace kova
