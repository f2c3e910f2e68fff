// SPDX-License-Identifier: Apache-2.0
#include "commands/cipher_commands.h"

#include <functional>
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "cipher/file_header.h"
#include "cipher/transform.h"
#include "commands/display_file.h"
#include "commands/spinner.h"
#include "filespec/file_spec.h"
#include "session/program.h"
#include "text/text.h"
#include "ui/banner.h"
#include "ui/dialog_box.h"
#include "ui/dialogs.h"
#include "ui/prompt.h"
#include "ui/shadow_text.h"

namespace kova {

namespace {

constexpr std::string_view displayFileName = "C:\\KOVAFILE.QVX";
constexpr std::string_view viewerCommand = "LIST C:\\KOVAFILE.QVX";

// Parses a target name; on success spec.exists tells whether it is there.
bool targetPassesChecks(Program& program, const std::string& typed) {
    FileSpec& spec = program.fileSpec;
    setSpecText(spec, typed);
    parseFileSpec(spec, program.files());
    if (spec.illegalCount > 0) {
        showDialog(program, illegalCharacterMessage);
        return false;
    }
    if (spec.pathStatus == pathNotFound) {
        showDialog(program, pathNotFoundMessage);
        return false;
    }
    return true;
}

// A source must pass the same checks and exist too.
bool sourcePassesChecks(Program& program, const std::string& typed) {
    if (!targetPassesChecks(program, typed)) return false;
    if (!program.fileSpec.exists) {
        showFileNotFound(program, typed);
        return false;
    }
    return true;
}

// A typed name and what it resolved to when it was typed: the work is
// done on that, or refused.
struct NamedFile {
    std::string typed;
    Location where;
};

// The regular file a name resolved to (a link followed), if any.
std::optional<FileIdentity> fileFound(const Location& where) {
    if (!where.found || where.foundType != S_IFREG) return std::nullopt;
    return where.found;
}

bool isTableInUse(const Program& program, const Location& where) {
    const auto identity = fileFound(where);
    return identity && program.table.file && *identity == *program.table.file;
}

// The transform would destroy a source that is also its own target.
bool refuseSameFile(Program& program, const Location& source, const Location& target) {
    const auto identity = fileFound(target);
    if (!identity || identity != fileFound(source)) return false;
    showMessage(program, {"Source and target are the same file.", "Press any key to continue..."});
    return true;
}

// Writing over the key in use would leave what it encrypted undecryptable.
bool refuseTableTarget(Program& program, const Location& target) {
    if (!isTableInUse(program, target)) return false;
    showMessage(program, {"The target is the table file in use.", "Press any key to continue..."});
    return true;
}

// Deleting the key in use would leave what it encrypted undecryptable.
bool refuseTableSource(Program& program, const Location& source) {
    if (!isTableInUse(program, source)) return false;
    showMessage(program, {"The source is the table file in use.", "Press any key to continue..."});
    return true;
}

// Why a source the user asked to delete is still there.
void showKeptSource(Program& program, SourceDeletion result) {
    switch (result) {
        case SourceDeletion::deleted:
            return;
        case SourceDeletion::changed:
            showMessage(program, {"The original changed while it was encrypted;", "it was not deleted.",
                                  "Press any key to continue..."});
            return;
        case SourceDeletion::throughLink:
            showMessage(program, {"The original was named through a link;", "its file was not deleted.",
                                  "Press any key to continue..."});
            return;
        case SourceDeletion::otherNames:
            showMessage(program, {"The original has other names (hard links);", "it was not deleted.",
                                  "Press any key to continue..."});
            return;
        case SourceDeletion::writeProtected:
            showMessage(program, {"The original is write-protected;", "it was not deleted.",
                                  "Press any key to continue..."});
            return;
    }
}

// A replacement that could not keep the old file's group or access list
// is readable by its owner only.
void showIfOwnerOnly(Program& program) {
    if (!program.files().madeOwnerOnly(targetFileNumber)) return;
    showMessage(program, {"The old file's group or access list could not be kept;",
                          "the new file is readable by you only.", "Press any key to continue..."});
}

// Asks before an existing target is replaced; true when the user agreed.
bool overwriteAgreed(Program& program, std::string_view target) {
    const Answer answer = confirmOverwrite(program, target);
    wipeDialogBox(program);
    return answer == Answer::yes;
}

// Asks for the file to read once a table is there; nothing ends the
// command. The name is resolved here, once.
std::optional<NamedFile> askSource(Program& program, FileNamePurpose purpose) {
    if (!isTableLoaded(program.table)) {
        showDialog(program, noTableLoadedMessage);
        return std::nullopt;
    }
    std::string source = askFileName(program, purpose);
    if (source.empty() || source == escapeResult || !sourcePassesChecks(program, source)) return std::nullopt;
    auto where = resolvedName(program.fileSpec, program.files(), source);
    if (!where || !fileFound(*where)) {
        showFileNotFound(program, source);
        return std::nullopt;
    }
    return NamedFile{source, *where};
}

// Whether the target may be written: its checks, the refusals, and the
// question when it exists; what the name resolved to before the question,
// as the entry itself (a link there is replaced, not written through).
// Afterwards spec.exists tells whether it exists.
std::optional<Location> targetAccepted(Program& program, const Location& source, const std::string& target) {
    if (!targetPassesChecks(program, target)) return std::nullopt;
    auto where = resolvedName(program.fileSpec, program.files(), target);
    if (refuseNonFileTarget(program, where)) return std::nullopt;
    if (!where) {
        showDialog(program, pathNotFoundMessage);
        return std::nullopt;
    }
    if (program.fileSpec.exists) {
        if (refuseSameFile(program, source, *where) || refuseTableTarget(program, *where) ||
            refuseWriteProtectedTarget(program, program.files(), where))
            return std::nullopt;
        if (!overwriteAgreed(program, target)) return std::nullopt;
    }
    return linkEntry(*where);
}

// Where a decrypted file goes: S, F or A in either case.
enum class Destination { screen, file, abort };

Destination askDestination(Program& program) {
    for (;;) {
        const std::string key = upperCased(program.host().pollKey());
        if (key == "S") return Destination::screen;
        if (key == "F") return Destination::file;
        if (key == "A") return Destination::abort;
    }
}

void showHeaderRefusal(Program& program, HeaderCheck check) {
    wipeDialogBox(program);
    setDialogBox(program, 140, 215, 150, 489, Ega::blue);
    program.files().closeFile(sourceFileNumber);
    drawDialogBox(program);
    program.host().beep();
    FontKit& fonts = program.fonts();
    if (check == HeaderCheck::wrongSignature) {
        drawCentredText(fonts, 150, "This file was not encrypted by KOVA.", Ega::black, Ega::white);
        drawCentredText(fonts, 170, "Operation aborted", Ega::black, Ega::white);
    } else {
        drawCentredText(fonts, 150, "This file was not encrypted using", Ega::black, Ega::white);
        drawCentredText(fonts, 170, "the table now in memory.", Ega::black, Ega::white);
    }
    drawCentredText(fonts, 190, "Press any key to continue.", Ega::black, Ega::white);
    waitForKey(program);
    wipeDialogBox(program);
}

void decryptTo(Program& program, const NamedFile& named, Destination destination);

}  // namespace

void showTransferBox(Program& program, std::string_view sourceName, std::string_view targetName) {
    const std::string lines[4] = {std::string("Decrypting") + " source file", upperCased(sourceName),
                                  "to target file", upperCased(targetName)};
    FontKit& fonts = program.fonts();
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, fonts.textWidth(line));
    setDialogBox(program, 125, 225, roundHalfEven(320 - (widest + 26) / 2.0),
                 roundHalfEven(320 + (widest + 26) / 2.0), Ega::blue);
    drawDialogBox(program);
    for (int i = 1; i <= 4; ++i) drawCentredText(fonts, 115 + 20 * i, lines[i - 1], Ega::black, Ega::white);
}

void encryptCommand(Program& program) {
    const auto source = askSource(program, FileNamePurpose::encryptSource);
    if (!source || refuseTableSource(program, source->where)) return;
    const std::string target = askFileName(program, FileNamePurpose::encryptTarget);
    if (target.empty() || target == escapeResult) return;
    const auto targetAt = targetAccepted(program, source->where, target);
    if (!targetAt) return;
    // Replaced only if it was there when the user agreed: a file that
    // appears while the next question waits is not theirs to lose.
    const bool targetAgreed = program.fileSpec.exists;

    setDialogBox(program, 160, 188, 149, 499, Ega::black);
    drawDialogBox(program);
    drawCentredText(program.fonts(), 167, "Delete original file? (Y)es or (N)o", Ega::black, Ega::white);
    const Answer deleteAnswer = askYesNo(program);
    wipeDialogBox(program);

    setDialogBox(program, 160, 200, 149, 499, Ega::blue);
    drawDialogBox(program);
    drawCentredText(program.fonts(), 172, "Encrypting file, please wait...", Ega::black, Ega::yellow);

    CipherOptions options;
    // The source may be deleted next: the new file must be on the disk first.
    options.syncTarget = deleteAnswer == Answer::yes;
    // Only the file that was encrypted goes: a name that now holds another
    // file, or a file that changed on the way, stays. So does a read-only
    // one, which the DOS machine could not delete either.
    if (deleteAnswer == Answer::yes) options.sourceEnd = SourceEnd::deleteIfUnchanged;
    options.target = targetAgreed ? TargetPolicy::replaceAgreed : TargetPolicy::freeNameOnly;
    options.keepAlive = [&] { program.host().keepAlive(); };
    RunEnd ended;
    try {
        ended = encryptFile(program.files(), source->where, *targetAt, program.table, program.currentHeader,
                            options);
    } catch (const NameChanged&) {
        showNameChanged(program);
        return;
    }

    wipeDialogBox(program);
    showIfOwnerOnly(program);
    if (const auto deletion = ended.deletionAnswer()) showKeptSource(program, *deletion);
}

void decryptCommand(Program& program) {
    const auto named = askSource(program, FileNamePurpose::decryptSource);
    if (!named) return;

    setDialogBox(program, 143, 190, 120, 519, Ega::black);
    drawDialogBox(program);
    drawCentredText(program.fonts(), 147, "Destination for decrypted file:", Ega::black, Ega::white);
    drawCentredText(program.fonts(), 168, "S)creen    F)ile    A)bort", Ega::black, Ega::white);
    const Destination destination = askDestination(program);
    eraseDialogBox(program);
    if (destination == Destination::abort) return;
    decryptTo(program, *named, destination);
}

void decryptToScreen(Program& program, const std::string& source,
                     const std::function<bool(const std::string& tableName)>& loadTable) {
    if (!sourcePassesChecks(program, source)) return;
    Files& files = program.files();
    auto where = resolvedName(program.fileSpec, files, source);
    if (!where || !fileFound(*where)) {
        showFileNotFound(program, source);
        return;
    }
    try {
        files.openForReading(*where, sourceFileNumber);
    } catch (const NameChanged&) {
        showNameChanged(program);
        return;
    }
    const FileHeader header = FileHeader::from(readFileHeader(files, sourceFileNumber));
    files.closeFile(sourceFileNumber);
    // Without a table the menu's Decrypt stops before it reads the file; a
    // file opened from outside says first what it is not.
    if (header.signature != headerSignature) {
        showHeaderRefusal(program, HeaderCheck::wrongSignature);
        return;
    }
    if (!isTableLoaded(program.table)) {
        const bool told = loadTable(std::string(trimBlanks(header.tableName)));
        if (!isTableLoaded(program.table)) {
            if (!told) showDialog(program, noTableLoadedMessage);
            return;
        }
    }
    decryptTo(program, NamedFile{source, *where}, Destination::screen);
}

namespace {

void decryptTo(Program& program, const NamedFile& named, Destination destination) {
    const std::string& source = named.typed;
    Files& files = program.files();
    std::string target;
    std::optional<Location> targetAt;
    bool replaceDisplayFile = false;
    bool targetAgreed = false;
    if (destination == Destination::file) {
        target = askFileName(program, FileNamePurpose::decryptTarget);
        if (target.empty() || target == escapeResult) return;
        targetAt = targetAccepted(program, named.where, target);
        if (!targetAt) return;
        targetAgreed = program.fileSpec.exists;
        showTransferBox(program, source, target);
    } else {
        // The user may have decrypted into this name with F before.
        target = std::string(displayFileName);
        targetAt = targetAccepted(program, named.where, target);
        if (!targetAt) return;
        replaceDisplayFile = program.fileSpec.exists;
        setDialogBox(program, 160, 210, 149, 490, Ega::blue);
        drawDialogBox(program);
        drawCentredText(program.fonts(), 175, "Preparing file for display, please wait.", Ega::black,
                        Ega::white);
    }

    // The same run the benchmark measures: decryptFile checks the header,
    // then writes the target with the spinner turning.
    Spinner spinner(program);
    CipherOptions options;
    options.progressStep = [&] { spinner.advance(); };
    options.keepAlive = [&] { program.host().keepAlive(); };
    // Plaintext on disk for the viewer: private to the user, and gone on
    // every way out.
    if (destination == Destination::screen)
        options.target = replaceDisplayFile ? TargetPolicy::privateFileOverOld : TargetPolicy::privateFile;
    else
        options.target = targetAgreed ? TargetPolicy::replaceAgreed : TargetPolicy::freeNameOnly;
    FileIdentity made;
    options.madeTarget = &made;
    HeaderCheck check;
    try {
        check = decryptFile(files, named.where, *targetAt, program.table, program.currentHeader, options);
    } catch (const NameChanged&) {
        showNameChanged(program);
        return;
    }
    if (check != HeaderCheck::headerAccepted) {
        showHeaderRefusal(program, check);
        return;
    }
    spinner.finish();
    if (destination == Destination::file) showIfOwnerOnly(program);
    if (destination == Destination::screen) {
        DisplayFile display(files, *targetAt, made);
        program.screen().setScreenMode(ScreenMode::text);
        program.platform.commands.runCommand(program.platform, viewerCommand);
        display.remove();
        rebuildScreen(program);
    }
    wipeDialogBox(program);
}

}  // namespace

}  // namespace kova
