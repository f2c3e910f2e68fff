// SPDX-License-Identifier: Apache-2.0
#include "app/main_loop.h"

#include "app/main_menu.h"
#include "commands/cipher_commands.h"
#include "commands/table_commands.h"
#include "session/program.h"
#include "ui/banner.h"

namespace kova {

namespace {
// Prepares the program once, shows a file given at start, then alternates between menu and command
// until the terminate option is chosen. The choice is kept in program.menuChoice and handed back
// to the menu, which so reopens on the last option. startUp has to run before openGivenFile,
// because it empties the table that opening a file may load.
constexpr const char* fontSpecification = "n6/n4/n2";
}  // namespace

void startUp(Program& program) {
    resetTables(program.table);
    // A missing font file leaves both counts 0; the program then runs
    // without texts and can still be worked from the keyboard.
    program.fonts().registerFonts(fontFilePath);
    program.fonts().loadFonts(fontSpecification);
    program.menuChoice = createTableOption;
    program.currentHeader = initialHeader();
    // Comes last because the banner is drawn with the fonts loaded above.
    rebuildScreen(program);
}

void runMenuOption(Program& program, int option) {
    switch (option) {
        case createTableOption:
            createTableCommand(program);
            break;
        case loadTableOption:
            loadTableCommand(program);
            break;
        case encryptOption:
            encryptCommand(program);
            break;
        case decryptOption:
            decryptCommand(program);
            break;
        // The terminate option lands here: nothing runs, and the loop's condition then ends the
        // program.
        default:
            break;
    }
}

void openGivenFile(Program& program, const std::string& givenFile) {
    decryptToScreen(program, givenFile,
                    [&](const std::string& tableName) { return loadTableIfPresent(program, tableName); });
}

void mainLoop(Program& program, const std::string& givenFile) {
    startUp(program);
    if (!givenFile.empty()) openGivenFile(program, givenFile);
    do {
        program.menuChoice = mainMenu(program, program.menuChoice);
        runMenuOption(program, program.menuChoice);
    } while (program.menuChoice != terminateOption);
    program.screen().setScreenMode(ScreenMode::text);
}

}  // namespace kova
