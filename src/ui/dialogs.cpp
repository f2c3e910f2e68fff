#include "ui/dialogs.h"

#include <algorithm>
#include <climits>

#include "app/program.h"
#include "app/shadow_text.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "ui/dialog_box.h"

namespace kova {

namespace {

constexpr int blue = 1;
constexpr int red = 4;
constexpr int yellow = 14;
constexpr int white = 15;

// The box reaches 15 pixels beyond both ends of a centred line w wide.
void setBoxWidth(Program& program, int width) {
    DialogBox& box = program.dialogBox;
    box.left = static_cast<std::int16_t>(roundHalfEven(320.0 - width / 2.0 - 15.0));
    box.right = static_cast<std::int16_t>(roundHalfEven(335.0 + width / 2.0));
}

void line(Program& program, double y, std::string_view text) {
    drawCentredText(program.fonts(), y, text, 0, white);
}

// Draws the box and both lines of a dialog that shows a file name, in font 3
// when the name is too wide for the screen in font 2. That font stays
// selected for the caller to undo.
void drawNameDialog(Program& program, int top, int bottom, std::string_view name, std::string_view message) {
    FontKit& fonts = program.fonts();
    const std::string shown = upperCased(name);
    fonts.selectFont(fonts.textWidth(shown) >= 640 ? 3 : 2);
    const int width = std::max(fonts.textWidth(message), fonts.textWidth(shown));
    program.dialogBox.top = static_cast<std::int16_t>(top);
    program.dialogBox.bottom = static_cast<std::int16_t>(bottom);
    program.dialogBox.fillColour = blue;
    setBoxWidth(program, width);
    drawDialogBox(program);
    program.host().beep();
    line(program, 147, shown);
    line(program, 167, message);
}

}  // namespace

std::string askYesNo(Program& program) {
    for (;;) {
        const std::string key = upperCased(program.host().pollKey());
        if (key == "Y" || key == "N") return key;
    }
}

std::string confirmOverwrite(Program& program, std::string_view name) {
    drawNameDialog(program, 140, 189, name, "already exist. Continue? (Y/N):");
    std::string answer = askYesNo(program);
    program.fonts().selectFont(2);
    return answer;
}

void showFileNotFound(Program& program, std::string_view name) {
    drawNameDialog(program, 140, 188, name, "does not exist. Press any key to continue...");
    waitForKey(program);
    eraseDialogBox(program);
    program.fonts().selectFont(2);
}

std::string confirmReplaceTable(Program& program) {
    setDialogBox(program, 120, 240, 90, 550, red);
    drawDialogBox(program);
    program.host().beep();
    FontKit& fonts = program.fonts();
    fonts.selectFont(1);
    drawCentredText(fonts, 135, "W A R N I N G !", 0, yellow);
    fonts.selectFont(2);
    line(program, 170, "An encryption table is already loaded into memory");
    line(program, 190, "and will be over written if you continue. Do you ");
    line(program, 210, "wish to proceed with this operation? (Y/N):");
    std::string answer = askYesNo(program);
    eraseDialogBox(program);
    return answer;
}

void showIllegalCharacter(Program& program) {
    constexpr std::string_view first = "Illegal character detected in filename";
    constexpr std::string_view second = "Press any key to continue...";
    setDialogBox(program, 140, 188, 140, 500, blue);
    program.host().beep();
    drawDialogBox(program);
    line(program, 150, first);
    line(program, 165, second);
    waitForKey(program);
    drawCentredText(program.fonts(), 150, first, blue, blue);
    drawCentredText(program.fonts(), 165, second, blue, blue);
    eraseDialogBox(program);
}

void showPathNotFound(Program& program) {
    setDialogBox(program, 150, 193, 160, 489, blue);
    drawDialogBox(program);
    program.host().beep();
    line(program, 155, "Specified path does not exist");
    line(program, 174, "Press any key to continue...");
    waitForKey(program);
    eraseDialogBox(program);
}

void showNoTableLoaded(Program& program) {
    setDialogBox(program, 128, 188, 90, 550, blue);
    drawDialogBox(program);
    program.host().beep();
    line(program, 135, "No encryption table is loaded into memory for");
    line(program, 150, "this operation. Load or create a table, then ");
    line(program, 165, "rerun this option. Press any key to continue.");
    waitForKey(program);
    eraseDialogBox(program);
}

void showMessage(Program& program, const std::vector<std::string>& lines) {
    constexpr int firstLine = 155, spacing = 19;
    // Without a font every width is -1, as in the other dialogs.
    int width = lines.empty() ? 0 : INT_MIN;
    for (const auto& text : lines) width = std::max(width, program.fonts().textWidth(text));
    const int count = static_cast<int>(lines.size());
    program.dialogBox.top = 150;
    program.dialogBox.bottom = static_cast<std::int16_t>(firstLine + spacing * count);
    program.dialogBox.fillColour = blue;
    setBoxWidth(program, width);
    drawDialogBox(program);
    program.host().beep();
    for (int i = 0; i < count; ++i)
        line(program, firstLine + spacing * i, lines[static_cast<std::size_t>(i)]);
    waitForKey(program);
    eraseDialogBox(program);
}

bool refuseNonFileTarget(Program& program, std::string_view name) {
    if (!program.files().namesOtherThanFile(name)) return false;
    showMessage(program, {"The name is a directory or device, not a file.", "Press any key to continue..."});
    return true;
}

}  // namespace kova
