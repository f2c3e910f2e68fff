// SPDX-License-Identifier: Apache-2.0
// The program-wide records, in one place that every command reaches and that
// a test can make afresh over either backend.
#pragma once

#include <string>

#include "filespec/file_spec.h"
#include "platform/platform.h"
#include "table/translation_table.h"
#include "ui/dialog_box.h"

namespace kova {

// The options of the main menu, by the number the user sees.
enum MenuOption : int {
    createTableOption = 1,
    loadTableOption = 2,
    encryptOption = 3,
    decryptOption = 4,
    terminateOption = 5,
};

struct Program {
    explicit Program(Platform platform) : platform(platform) {}

    Platform platform;
    TranslationTable table;
    std::string currentHeader = initialHeader();
    FileSpec fileSpec;
    DialogBox dialogBox;
    int menuChoice = createTableOption;

    Screen& screen() { return platform.screen; }
    Host& host() { return platform.host; }
    Files& files() { return platform.files; }
    FontKit& fonts() { return platform.fonts; }

    // Dialogs, the prompt and the banner take only what they draw with.
    operator UiContext() { return {platform.screen, platform.fonts, platform.host, dialogBox}; }
};

}  // namespace kova
