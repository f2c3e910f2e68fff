// SPDX-License-Identifier: Apache-2.0
// The messages and yes/no questions that the commands show. Every one draws
// into the shared dialog box and leaves font 2 current.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/descriptors.h"
#include "ui/dialog_box.h"

namespace kova {

class Files;

// What the user typed, Y or N, to a question.
enum class Answer { yes, no };

// Leaves its box on screen: the caller erases it.
Answer confirmOverwrite(UiContext ui, std::string_view name);
Answer confirmReplaceTable(UiContext ui);
// Waits for Y or N in either case; every other key is dropped.
Answer askYesNo(UiContext ui);

void showFileNotFound(UiContext ui, std::string_view name);

// A fixed refusal: a blue box, its centred lines, and a beep; it waits for
// a key and erases itself.
struct MessageDialog {
    struct Line {
        double y;
        std::string_view text;
    };
    int top, bottom, left, right;
    std::vector<Line> lines;
    bool beepBeforeBox = false;  // else right after the box is drawn
    bool paintLinesOut = false;  // the lines painted in the box's colour before it goes
};
void showDialog(UiContext ui, const MessageDialog& message);

extern const MessageDialog illegalCharacterMessage;
extern const MessageDialog pathNotFoundMessage;
extern const MessageDialog noTableLoadedMessage;

// Any other refusal: a blue box around the centred lines, 19 pixels apart
// from y 155, sized by the widest line; waits for a key and erases itself.
void showMessage(UiContext ui, const std::vector<std::string>& lines);

// The work found a name holding something else than when it was given,
// and did nothing.
void showNameChanged(UiContext ui);

// A file is about to be written under a name that a directory or a device
// holds: says so and returns true, since no file can take that name.
bool refuseNonFileTarget(UiContext ui, const Files& files, std::string_view name);
// The same for what the name resolved to (nothing: a name that names nothing).
bool refuseNonFileTarget(UiContext ui, const std::optional<Location>& where);

// An existing file that is to be written over is write-protected: says so
// and returns true, before any question, since it is never replaced.
bool refuseWriteProtectedTarget(UiContext ui, const Files& files, std::string_view name);
bool refuseWriteProtectedTarget(UiContext ui, const Files& files, const std::optional<Location>& where);

}  // namespace kova
