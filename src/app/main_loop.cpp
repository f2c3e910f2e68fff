// SPDX-License-Identifier: Apache-2.0
#include "app/main_loop.h"

#include "app/main_menu.h"
#include "commands/cipher_commands.h"
#include "commands/table_commands.h"
#include "session/program.h"
#include "ui/banner.h"

namespace kova {

namespace {
constexpr const char* fontSpecification = "n6/n4/n2";
}  // namespace

void startUp(Program& program) {
    resetTables(program.table);
    // A missing font file leaves both counts 0; the program then runs
    // without texts and can still be worked from the keyboard.
    program.fonts().registerFonts(fontFilePath);
    program.fonts().loadFonts(fontSpecification);
    program.menuChoice = 1;
    program.currentHeader = initialHeader();
    rebuildScreen(program);
}

void runMenuOption(Program& program, int option) {
    switch (option) {
        case 1:
            createTableCommand(program);
            break;
        case 2:
            loadTableCommand(program);
            break;
        case 3:
            encryptCommand(program);
            break;
        case 4:
            decryptCommand(program);
            break;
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
    } while (program.menuChoice != 5);
    program.screen().setScreenMode(ScreenMode::text);
}

}  // namespace kova
