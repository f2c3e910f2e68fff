// SPDX-License-Identifier: Apache-2.0
#include "commands/table_commands.h"

#include <optional>
#include <string>

#include "base/failure.h"
#include "filespec/file_spec.h"
#include "fonts/font_kit.h"
#include "session/program.h"
#include "text/text.h"
#include "ui/dialog_box.h"
#include "ui/dialogs.h"
#include "ui/prompt.h"

namespace kova {

namespace {

// Reads the table file the parse found into memory, if it is a valid one;
// nullopt when it was not there any more as it was found, which is said.
std::optional<TableFileCheck> loadFound(Program& program, const std::string& typed) {
    const auto where = resolvedName(program.fileSpec, program.files(), typed);
    try {
        if (where) return loadTableFile(program.table, program.files(), *where);
        return loadTableFile(program.table, program.files(), typed);
    } catch (const NameChanged&) {
        showNameChanged(program);
        return std::nullopt;
    }
}

void showInvalidTable(Program& program) {
    showMessage(program, {"This file is not a valid translation table.", "Press any key to continue..."});
}

}  // namespace

void createTableCommand(Program& program) {
    if (isTableLoaded(program.table) && confirmReplaceTable(program) == Answer::no) return;

    const std::string typed = askFileName(program, FileNamePurpose::saveTable);
    if (typed == escapeResult) return;

    FileSpec& spec = program.fileSpec;
    setSpecText(spec, typed);
    parseFileSpec(spec, program.files());
    if (spec.illegalCount > 0) {
        showDialog(program, illegalCharacterMessage);
        return;
    }
    if (trimBlanks(spec.name).empty()) return;
    // The name as the parse resolved it, from the checks to the file.
    const auto where = resolvedName(spec, program.files(), typed);
    if (spec.exists) {
        if (refuseWriteProtectedTarget(program, program.files(), where)) return;
        const Answer answer = confirmOverwrite(program, typed);
        eraseDialogBox(program);
        program.fonts().selectFont(textFont);
        if (answer == Answer::no) return;
    }
    if (spec.pathStatus == pathNotFound || !where) {
        showDialog(program, pathNotFoundMessage);
        return;
    }
    if (refuseNonFileTarget(program, where)) return;
    const std::string name = spec.name;
    try {
        generateTable(program.table, program.files(), *where);
    } catch (const NameChanged&) {
        showNameChanged(program);
        return;
    }
    setTableName(program.currentHeader, name);
}

void loadTableCommand(Program& program) {
    if (isTableLoaded(program.table) && confirmReplaceTable(program) == Answer::no) return;

    const std::string typed = askFileName(program, FileNamePurpose::loadTable);
    if (typed == escapeResult) return;

    FileSpec& spec = program.fileSpec;
    setSpecText(spec, typed);
    parseFileSpec(spec, program.files());
    if (typed.empty()) return;
    if (spec.illegalCount > 0) {
        showDialog(program, illegalCharacterMessage);
        return;
    }
    if (spec.pathStatus == pathNotFound) {
        showDialog(program, pathNotFoundMessage);
        return;
    }
    if (!spec.exists) {
        showFileNotFound(program, typed);
        return;
    }
    // Encrypting through a table that maps two bytes to one destroys data
    // for good, so a file that is not a permutation is refused here.
    const std::string name = spec.name;
    const auto check = loadFound(program, typed);
    if (!check) return;
    if (*check != TableFileCheck::validTable) {
        showInvalidTable(program);
        return;
    }
    setTableName(program.currentHeader, name);
}

bool loadTableIfPresent(Program& program, const std::string& name) {
    // An entry of drive C:'s root only: a header is anybody's bytes, and
    // its name must not lead elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos)
        return false;
    const std::string typed = "C:\\" + name;
    FileSpec& spec = program.fileSpec;
    setSpecText(spec, typed);
    parseFileSpec(spec, program.files());
    if (spec.illegalCount > 0 || spec.pathStatus == pathNotFound || !spec.exists) return false;
    const std::string tableName = spec.name;
    const auto check = loadFound(program, typed);
    if (!check) return true;
    if (*check != TableFileCheck::validTable) {
        showInvalidTable(program);
        return true;
    }
    setTableName(program.currentHeader, tableName);
    return true;
}

}  // namespace kova
