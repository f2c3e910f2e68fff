// SPDX-License-Identifier: Apache-2.0
// table new and check-table.
#include <filesystem>
#include <ostream>

#include "base/failure.h"
#include "cli/kova_cli.h"
#include "cli/kova_commands.h"
#include "cli/kova_io.h"
#include "cli/kova_messages.h"
#include "cli/kova_paths.h"
#include "files/files.h"
#include "table/translation_table.h"

namespace kova::cli {

namespace fs = std::filesystem;

// Makes a new table file and checks an existing one for the command line. tableNew turns down a
// bad or taken name by throwing Refusal before it opens anything, writes the table under file
// number 1 of a scoped OpenFiles, gives it its name with commitFile, and only then prints notes
// about the name its header will carry. checkTable reads a table from a file or a stream and
// reports a bad one as a result, not as an exception. Both take that name from headerNameFor and
// say when it is cut to tableNameSize characters.
int tableNew(const std::string& file, bool force, bool quiet, const KovaStreams& io) {
    if (file == "-") throw Refusal{"table new: a table is written to a file, not to standard output"};
    if (file.empty()) throw Refusal{"table new: the file name is empty"};
    refuseExisting(q(file), checkOutputName(file), force);
    {
        // Made unnamed and owner-only, synced, and named only when whole;
        // without force a name taken meanwhile is never replaced.
        OpenFiles files;
        files.setFaultInjector(io.faults);
        auto bytes = tableFileBytes(drawTable());
        files.openReplacement(fs::path(file), 1, Files::privateMode, force, false);
        files.writeBytes(1, bytes);
        bytes.fill(0);
        // A stop noticed here leaves before commitFile, so no table gets the name.
        throwIfStopped();
        try {
            files.commitFile(1, true);
        } catch (const NameTaken&) {
            throw Refusal{q(file) + ": already exists (--force replaces it)"};
        }
    }

    // Quiet drops only the notes: the table is already made, and the result is the same.
    if (quiet) return kovaSuccess;
    const std::string name = headerNameFor(file);
    if (name.empty())
        io.err << "kova: note: " << q(file) << " gives no table name; encrypt and decrypt need --name\n";
    else if (dosSpelling(namePart(file)).size() > tableNameSize)
        io.err << "kova: note: the header names this table \"" << printable(name) << "\", the first "
               << tableNameSize << " characters of its file's name\n";
    if (!name.empty() && !typable(namePart(file))) io.err << untypableNote(file);
    return kovaSuccess;
}

int checkTable(const std::string& file, const KovaStreams& io) {
    LoadedTable loaded;
    try {
        loaded = readAnyTable(file, io, false);
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure, {file}));
    }
    const std::string shown = file == "-" ? "standard input" : quoted(file, false);
    // An invalid table is an answer, so it goes to the output stream, with kovaRefused to tell it
    // from a valid one.
    if (loaded.file.check != TableFileCheck::validTable) {
        io.out << shown << ": not a valid table: " << tableCheckReason(loaded.file) << "\n";
        return kovaRefused;
    }
    const std::string name = loaded.fromStream ? std::string() : headerNameFor(file);
    io.out << shown << ": valid table\n";
    if (loaded.fromStream)
        io.out << "table name: none (read from a stream, it has no file name; --name sets one)\n";
    else if (name.empty())
        io.out << "table name: none (its file's name gives none; --name sets one)\n";
    else if (dosSpelling(namePart(file)).size() > tableNameSize)
        io.out << "table name: " << printable(name) << " (the first " << tableNameSize
               << " characters of its file's name)\n";
    else
        io.out << "table name: " << printable(name) << "\n";
    return kovaSuccess;
}

}  // namespace kova::cli
