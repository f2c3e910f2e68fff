// SPDX-License-Identifier: Apache-2.0
#include "table/translation_table.h"

#include <array>
#include <bitset>
#include <cerrno>
#include <string>

#include "base/failure.h"
#include "base/numbers.h"
#include "files/files.h"
#include "text/text.h"

namespace kova {

namespace {

constexpr int tableFile = 1;
constexpr std::size_t tableSize = tableFileBytesUsed;

// Closes the table file on every path, so a failure never leaves it open.
class OpenTableFile {
public:
    OpenTableFile(Files& files, const Location& where, bool forWriting) : files_(files) {
        // A new table file is the whole key: the user's alone from its
        // first byte. An old file the user chose keeps its own mode.
        if (!forWriting)
            files_.openForReading(where, tableFile);
        else if (where.linkDirectory)
            // A link at the name is replaced itself, never written through:
            // the file it leads to is not the one the user named.
            files_.openReplacement(linkEntry(where), tableFile, Files::privateMode, true);
        else
            files_.openBinary(where, tableFile, Files::privateMode);
    }
    ~OpenTableFile() {
        if (open_) {
            try {
                files_.closeFile(tableFile);
            } catch (...) {
                // Already failing; the first error is the one reported.
            }
        }
    }
    void close() {
        open_ = false;
        files_.closeFile(tableFile);
    }
    // A new file takes its name here, complete; an old one is closed.
    void commit() {
        open_ = false;
        // On the disk before it has its name: files encrypted with it next
        // are worth nothing without it.
        files_.commitFile(tableFile, true);
    }

private:
    Files& files_;
    bool open_ = true;
};

// A typed name resolved, as the opens by name resolve it.
Location resolved(const Files& files, std::string_view fileName) {
    if (auto where = files.locate(fileName)) return *where;
    throw PlatformFailure("Cannot open", std::string(fileName), ENOENT);
}

using TableBytes = std::array<std::uint8_t, tableSize>;

// The check of a file of this length that begins with these bytes (which
// are not looked at when the file is too short).
TableFileCheck checkTableBytes(std::int64_t length, const TableBytes& bytes) {
    if (length < static_cast<std::int64_t>(tableSize)) return TableFileCheck::tooShort;
    std::bitset<tableSize> seen;
    for (const std::uint8_t value : bytes) {
        if (seen[value]) return TableFileCheck::repeatedValue;
        seen[value] = true;
    }
    return TableFileCheck::validTable;
}

// Both arrays from bytes that passed the check.
void fillTable(TranslationTable& table, const TableBytes& bytes) {
    for (std::size_t k = 0; k < tableSize; ++k) {
        table.encodeTable[k] = bytes[k];
        table.decodeTable[bytes[k]] = static_cast<std::int16_t>(k);
    }
}

}  // namespace

void resetTables(TranslationTable& table) {
    table.encodeTable.fill(-1);
    table.decodeTable.fill(-1);
}

bool isTableLoaded(const TranslationTable& table) { return table.encodeTable[1] != -1; }

TranslationTable drawTable() {
    // Every position draws until it finds a value not yet taken; with a
    // uniform draw every ordering of the 256 values is equally likely. The
    // draws come in batches from the system's entropy, never from a seeded
    // generator that could be found again.
    TranslationTable fresh;
    std::bitset<tableSize> taken;
    std::array<std::uint8_t, 512> draws{};
    std::size_t next = draws.size();
    for (std::size_t position = 0; position < tableSize; ++position) {
        for (;;) {
            if (next == draws.size()) {
                fillFromEntropy(draws);
                next = 0;
            }
            const std::uint8_t value = draws[next++];
            if (taken[value]) continue;
            taken[value] = true;
            fresh.encodeTable[position] = value;
            fresh.decodeTable[value] = static_cast<std::int16_t>(position);
            break;
        }
    }
    draws.fill(0);
    return fresh;
}

std::array<std::uint8_t, 256> tableFileBytes(const TranslationTable& table) {
    std::array<std::uint8_t, tableSize> bytes{};
    for (std::size_t k = 0; k < tableSize; ++k) bytes[k] = static_cast<std::uint8_t>(table.encodeTable[k]);
    return bytes;
}

void generateTable(TranslationTable& table, Files& files, std::string_view fileName) {
    generateTable(table, files, resolved(files, fileName));
}

void generateTable(TranslationTable& table, Files& files, const Location& where) {
    // The table in memory changes only once the new one is complete.
    TranslationTable fresh = drawTable();
    auto bytes = tableFileBytes(fresh);
    try {
        // A new file has no name until it holds the whole table, so a
        // failure leaves nothing that could pass for an empty or partial
        // one; an old file the user chose is written in place.
        OpenTableFile file(files, where, true);
        files.writeBytes(tableFile, bytes);
        // The file as it was opened: a new one keeps that inode when it
        // takes its name.
        fresh.file = files.fileIdentity(tableFile);
        file.commit();
        table = fresh;
    } catch (const PlatformFailure&) {
        bytes.fill(0);
        throw;
    }
    bytes.fill(0);
}

TableRead readTable(std::optional<std::int64_t> knownLength, const TableByteReader& readSome) {
    TableRead result;
    if (knownLength && *knownLength < static_cast<std::int64_t>(tableSize)) {
        result.length = *knownLength;
        return result;
    }
    TableBytes bytes{};
    std::size_t got = 0;
    while (got < tableSize) {
        const std::size_t done = readSome(std::span<std::uint8_t>(bytes).subspan(got));
        if (done == 0) break;
        got += done;
    }
    result.length = knownLength ? *knownLength : static_cast<std::int64_t>(got);
    if (got == tableSize) result.check = checkTableBytes(result.length, bytes);
    if (result.check == TableFileCheck::validTable) fillTable(result.table, bytes);
    bytes.fill(0);
    return result;
}

TableRead readTableFile(Files& files, std::string_view fileName) {
    return readTableFile(files, resolved(files, fileName));
}

TableRead readTableFile(Files& files, const Location& where) {
    OpenTableFile file(files, where, false);
    TableRead result = readTable(files.fileLength(tableFile), [&](std::span<std::uint8_t> out) {
        files.readBytes(tableFile, out);
        return out.size();
    });
    if (result.check == TableFileCheck::validTable) result.table.file = files.fileIdentity(tableFile);
    file.close();
    return result;
}

TableFileCheck loadTableFile(TranslationTable& table, Files& files, std::string_view fileName) {
    return loadTableFile(table, files, resolved(files, fileName));
}

TableFileCheck loadTableFile(TranslationTable& table, Files& files, const Location& where) {
    const TableRead read = readTableFile(files, where);
    if (read.check == TableFileCheck::validTable) table = read.table;
    return read.check;
}

void setTableName(std::string& currentHeader, std::string_view name) {
    name = trimBlanks(name);
    std::string field(name.substr(0, tableNameSize));
    field.resize(tableNameSize, ' ');
    if (currentHeader.size() < headerSize) currentHeader.resize(headerSize, ' ');
    currentHeader.replace(headerSignature.size(), tableNameSize, field);
}

}  // namespace kova
