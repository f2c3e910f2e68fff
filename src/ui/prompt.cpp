// SPDX-License-Identifier: Apache-2.0
#include "ui/prompt.h"

#include "fonts/font_kit.h"
#include "host/host.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "ui/dialog_box.h"
#include "ui/shadow_text.h"

namespace kova {

namespace {
// Asks for a file name: draws three centred lines above a black input box, then runs a one-line
// editor inside it. askFileName joins the steps, from showFileNamePrompt through editLine to
// clearing the area. The screen's text cursor is the link between the first two: the prompt places
// it and the editor takes it as the start of its line, so the prompt must come first. Escape is
// reported through a text that cannot be typed, because codes below 32 are dropped.
constexpr char blockCursor = static_cast<char>(219);

// Indexed by the value of FileNamePurpose, so the order here must follow the enumerators from 0 to
// 5.
constexpr std::string_view purposeLines[] = {
    "to use for saving this table.", "for the table to load from disk.", "for source file to encrypt.",
    "for saving encrypted file.",    "for source file to decrypt.",      "for saving decrypted file.",
};
}  // namespace

void showFileNamePrompt(UiContext ui, FileNamePurpose purpose) {
    FontKit& fonts = ui.fonts;
    drawCentredText(fonts, 120, "Enter a valid", Ega::black, Ega::white);
    drawCentredText(fonts, 140, "[drv:] [\\path\\] filename [.ext]", Ega::black, Ega::white);
    // Every caller passes one of the six purposes; anything else gets no line.
    if (const auto line = static_cast<std::size_t>(purpose); line < std::size(purposeLines))
        drawCentredText(fonts, 160, purposeLines[line], Ega::black, Ega::white);
    ui.dialogBox = DialogBox{.top = 192, .bottom = 212, .right = 550, .left = 90, .fillColour = Ega::black};
    drawDialogBox(ui);
    Screen& screen = ui.screen;
    screen.setTextColours(Ega::lightGrey, Ega::black);
    // Column 14 starts at x 104. After 54 characters the block stands in column 68, ending at x
    // 543, still inside the right edge at 550.
    screen.setTextCursor(15, 14);
}

std::string editLine(UiContext ui, std::int16_t maxLength) {
    Screen& screen = ui.screen;
    Host& host = ui.host;
    // Kept because each redraw starts again from here; column stays equal to startColumn plus the
    // length of the text.
    const int row = screen.cursorRow(), startColumn = screen.cursorColumn();
    int column = startColumn;
    std::string text;
    screen.setTextColours(Ega::lightGrey, Ega::black);
    for (;;) {
        screen.setTextCursor(row, column);
        screen.printText(std::string_view(&blockCursor, 1));
        // Printing moves the cursor on, so it is set back onto the block, where it also remains
        // when the editor returns.
        screen.setTextCursor(row, column);

        const std::string key = nextKey(host);

        // Made unsigned so that bytes from 128 up pass the comparison with 32 even where char is
        // signed.
        const auto code = static_cast<unsigned char>(key[0]);
        if (isKey(key, Key::enter)) return text;
        if (isKey(key, Key::escape)) return std::string(escapeResult);
        if (isKey(key, Key::backspace) || isKey(key, Key::left)) {
            if (text.empty()) {
                host.beep();
                continue;
            }
            text.pop_back();
            --column;
            // Two blanks wipe the removed character and the old block.
            screen.setTextCursor(row, startColumn);
            screen.printText(text);
            screen.printText("  ");
            screen.setTextCursor(row, column);
        } else if (key.size() == 1 && code >= 32 && code != 127) {
            // At the limit the key beeps and is dropped; with 54, that is the 55th character. The
            // text stays editable.
            if (static_cast<int>(text.size()) >= maxLength) {
                host.beep();
                continue;
            }
            text += key[0];
            ++column;
            screen.setTextCursor(row, startColumn);
            // The new character lands on the old block and covers it; the next pass draws the
            // block one cell further.
            screen.printText(text);
        }
        // Code page 437 bytes from 128 up are typed too: the letters of a
        // name beyond ASCII. Every other key, extended or not, is dropped
        // without a beep.
    }
}

std::string askFileName(UiContext ui, FileNamePurpose purpose) {
    showFileNamePrompt(ui, purpose);
    std::string typed = editLine(ui, 54);
    eraseDialogBox(ui);
    // eraseDialogBox clears the input box only, so the three lines above it are painted over
    // separately.
    ui.screen.fillBox(10, 119, 629, 180, Ega::lightBlue);
    return typed;
}

}  // namespace kova
