// SPDX-License-Identifier: Apache-2.0
#include "ui/dialogs.h"

#include <algorithm>
#include <climits>

#include "base/numbers.h"
#include "files/files.h"
#include "fonts/font_kit.h"
#include "host/host.h"
#include "screen/screen.h"
#include "text/text.h"
#include "ui/dialog_box.h"
#include "ui/shadow_text.h"

namespace kova {

namespace {

// The box reaches 15 pixels beyond both ends of a centred line w wide.
void setBoxWidth(UiContext ui, int width) {
    DialogBox& box = ui.dialogBox;
    // An odd width leaves halves, which go to the even neighbour: width 301 gives 154.5 and 485.5,
    // so the box runs from 154 to 486. A width above 610 puts the left edge below zero, as 620
    // does with -5.
    box.left = static_cast<std::int16_t>(roundHalfEven(320.0 - width / 2.0 - 15.0));
    box.right = static_cast<std::int16_t>(roundHalfEven(335.0 + width / 2.0));
}

// Shadow colour first, then the colour of the visible copy. The text is centred by its width in
// the font selected at the time of the call, so callers pick the font first.
void line(UiContext ui, double y, std::string_view text) {
    drawCentredText(ui.fonts, y, text, Ega::black, Ega::white);
}

// Draws the box and both lines of a dialog that shows a file name, in font 3
// when the name is too wide for the screen in font 2. That font stays
// selected for the caller to undo.
void drawNameDialog(UiContext ui, int top, int bottom, std::string_view name, std::string_view message) {
    FontKit& fonts = ui.fonts;
    const std::string shown = upperCased(name);
    // The test needs font 2 to be current on entry, because textWidth measures in the selected
    // font. A shown name of exactly 640 pixels already goes to the small font.
    fonts.selectFont(fonts.textWidth(shown) >= 640 ? smallFont : textFont);
    // Measured only after the font is settled, since both lines are drawn in it. Either one can be
    // the wider: with an empty name the message alone sets the box.
    const int width = std::max(fonts.textWidth(message), fonts.textWidth(shown));
    ui.dialogBox.top = static_cast<std::int16_t>(top);
    ui.dialogBox.bottom = static_cast<std::int16_t>(bottom);
    ui.dialogBox.fillColour = Ega::blue;
    // The shared box must be complete before drawDialogBox, which takes its edges and fill from
    // there.
    setBoxWidth(ui, width);
    drawDialogBox(ui);
    ui.host.beep();
    line(ui, 147, shown);
    line(ui, 167, message);
}

}  // namespace

Answer askYesNo(UiContext ui) {
    for (;;) {
        // The whole string is compared, so an extended key that merely carries the code of Y or N
        // is dropped. Nothing is drawn and nothing beeps while waiting.
        const std::string key = upperCased(ui.host.pollKey());
        if (key == "Y") return Answer::yes;
        if (key == "N") return Answer::no;
    }
}

// Returns with the question still described in ui.dialogBox, which is what the caller's erase
// works from; drawing another dialog first would overwrite those edges.
Answer confirmOverwrite(UiContext ui, std::string_view name) {
    drawNameDialog(ui, 140, 189, name, "already exist. Continue? (Y/N):");
    const Answer answer = askYesNo(ui);
    // drawNameDialog may have left the small font selected for a long name.
    ui.fonts.selectFont(textFont);
    return answer;
}

void showFileNotFound(UiContext ui, std::string_view name) {
    drawNameDialog(ui, 140, 188, name, "does not exist. Press any key to continue...");
    waitForKey(ui);
    eraseDialogBox(ui);
    ui.fonts.selectFont(textFont);
}

// Unlike confirmOverwrite, this question removes its own box before it returns, whichever answer
// was given.
Answer confirmReplaceTable(UiContext ui) {
    setDialogBox(ui, 120, 240, 90, 550, Ega::red);
    drawDialogBox(ui);
    ui.host.beep();
    FontKit& fonts = ui.fonts;
    fonts.selectFont(titleFont);
    drawCentredText(fonts, 135, "W A R N I N G !", Ega::black, Ega::yellow);
    // Only the heading uses the title font. Going back before the next lines keeps them centred by
    // the right widths and leaves font 2 current on return.
    fonts.selectFont(textFont);
    line(ui, 170, "An encryption table is already loaded into memory");
    line(ui, 190, "and will be over written if you continue. Do you ");
    line(ui, 210, "wish to proceed with this operation? (Y/N):");
    const Answer answer = askYesNo(ui);
    eraseDialogBox(ui);
    return answer;
}

const MessageDialog illegalCharacterMessage{
    .top = 140,
    .bottom = 188,
    .left = 140,
    .right = 500,
    .lines = {{150, "Illegal character detected in filename"}, {165, "Press any key to continue..."}},
    .beepBeforeBox = true,
    .paintLinesOut = true};

const MessageDialog pathNotFoundMessage{
    .top = 150,
    .bottom = 193,
    .left = 160,
    .right = 489,
    .lines = {{155, "Specified path does not exist"}, {174, "Press any key to continue..."}}};

const MessageDialog noTableLoadedMessage{.top = 128,
                                         .bottom = 188,
                                         .left = 90,
                                         .right = 550,
                                         .lines = {{135, "No encryption table is loaded into memory for"},
                                                   {150, "this operation. Load or create a table, then "},
                                                   {165, "rerun this option. Press any key to continue."}}};

// The two beepBeforeBox tests are opposites, so each dialog beeps exactly once, either just before
// or just after its box appears.
void showDialog(UiContext ui, const MessageDialog& message) {
    setDialogBox(ui, message.top, message.bottom, message.left, message.right, Ega::blue);
    if (message.beepBeforeBox) ui.host.beep();
    drawDialogBox(ui);
    if (!message.beepBeforeBox) ui.host.beep();
    for (const auto& [y, text] : message.lines) line(ui, y, text);
    waitForKey(ui);
    // Shadow and visible copy are both drawn in the fill colour, so the text sinks into the blue
    // box before the box itself goes.
    if (message.paintLinesOut)
        for (const auto& [y, text] : message.lines) drawCentredText(ui.fonts, y, text, Ega::blue, Ega::blue);
    eraseDialogBox(ui);
}

void showMessage(UiContext ui, const std::vector<std::string>& lines) {
    constexpr int firstLine = 155, spacing = 19;
    // Without a font every width is -1, as in the other dialogs.
    int width = lines.empty() ? 0 : INT_MIN;
    // Starting from INT_MIN lets a width of -1 stand: the edges become 305.5 and 334.5, rounded to
    // 306 and 334. Starting from 0 would give 305 and 335.
    for (const auto& text : lines) width = std::max(width, ui.fonts.textWidth(text));
    const int count = static_cast<int>(lines.size());
    ui.dialogBox.top = 150;
    // Two lines end the box at 155 + 38 = 193, three at 212.
    ui.dialogBox.bottom = static_cast<std::int16_t>(firstLine + spacing * count);
    ui.dialogBox.fillColour = Ega::blue;
    setBoxWidth(ui, width);
    drawDialogBox(ui);
    ui.host.beep();
    for (int i = 0; i < count; ++i) line(ui, firstLine + spacing * i, lines[static_cast<std::size_t>(i)]);
    waitForKey(ui);
    eraseDialogBox(ui);
}

void showNameChanged(UiContext ui) {
    // Has to come before showMessage, which replaces the shared edges of whatever box was
    // described until then.
    wipeDialogBox(ui);
    showMessage(ui,
                {"A file changed after it was named;", "nothing was done.", "Press any key to continue..."});
}

namespace {

// Hands its flag back as the result, showing the message only when it is true, so callers can test
// and refuse in one expression.
bool refusedAsNonFile(UiContext ui, bool nonFile) {
    if (!nonFile) return false;
    showMessage(ui, {"The name is a directory or device, not a file.", "Press any key to continue..."});
    return true;
}

bool refusedAsWriteProtected(UiContext ui, bool writeProtected) {
    if (!writeProtected) return false;
    showMessage(ui, {"The target file is write-protected.", "Press any key to continue..."});
    return true;
}

}  // namespace

bool refuseNonFileTarget(UiContext ui, const Files& files, std::string_view name) {
    return refusedAsNonFile(ui, files.namesOtherThanFile(name));
}

bool refuseNonFileTarget(UiContext ui, const std::optional<Location>& where) {
    // An empty optional and a location where nothing was found both pass without a message. The
    // check for a value comes first because the other two read through it.
    return refusedAsNonFile(ui, where && where->found && where->foundType != S_IFREG);
}

bool refuseWriteProtectedTarget(UiContext ui, const Files& files, std::string_view name) {
    return refusedAsWriteProtected(ui, files.writeProtected(name));
}

bool refuseWriteProtectedTarget(UiContext ui, const Files& files, const std::optional<Location>& where) {
    // With no location there is nothing to protect, so files is not asked and no message appears.
    return refusedAsWriteProtected(ui, where && files.writeProtected(*where));
}

}  // namespace kova
