// SPDX-License-Identifier: Apache-2.0
#include "commands/spinner.h"

#include "session/program.h"
#include "ui/shadow_text.h"

namespace kova {

namespace {
constexpr std::string_view spinnerCharacters = "/-\\|";

// Results stay in 1 to 4, leaving 0 to mean "none yet": 0 gives 1, 3 gives 4, and 4 wraps to 1.
int nextIndex(int index) { return index % 4 + 1; }

void show(Spinner& spinner, int index) {
    spinner.shownIndex = index;
    drawSpinner(spinner);
}
}  // namespace

void Spinner::advance() { advanceSpinner(*this); }

void Spinner::finish() {
    // After six steps index is 2; if the cell still shows 1, this draws "-" without waiting for a
    // repaint.
    if (steps > 0 && shownIndex != index) show(*this, index);
}

void advanceSpinner(Spinner& spinner) {
    spinner.index = nextIndex(spinner.index);
    ++spinner.steps;
    if (spinner.shownIndex == 0) {
        show(spinner, spinner.index);
        return;
    }
    // Continues from shownIndex, not index, so the visible turn skips no character however many
    // steps passed since the last draw.
    if (spinner.program.host().shownChange() >= spinner.drawnChange)
        show(spinner, nextIndex(spinner.shownIndex));
}

void drawSpinner(Spinner& spinner) {
    Program& program = spinner.program;
    const int bottom = program.dialogBox.bottom;
    program.screen().fillBox(300, bottom + 25, 340, bottom + 50, Ega::lightBlue);
    // shownIndex must be 1 to 4 here: 0 would wrap to a huge position and make substr throw.
    drawTextAt(program.fonts(), bottom + 30, 320,
               spinnerCharacters.substr(static_cast<std::size_t>(spinner.shownIndex - 1), 1), Ega::black,
               Ega::yellow);
    // Read after both drawing calls, so that a repaint counts as showing the character only if it
    // includes them.
    spinner.drawnChange = program.screen().changeCount();
}

}  // namespace kova
