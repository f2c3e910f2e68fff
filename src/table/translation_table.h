// SPDX-License-Identifier: Apache-2.0
// The Translation Table: the program's only key material.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/descriptors.h"

namespace kova {

class Files;

struct TranslationTable {
    // -1 in every entry while no table exists; never partly filled.
    std::array<std::int16_t, 256> encodeTable;
    std::array<std::int16_t, 256> decodeTable;
    // The file the table was read from or written to: no command may write
    // over the key in use.
    std::optional<FileIdentity> file;

    TranslationTable() {
        encodeTable.fill(-1);
        decodeTable.fill(-1);
    }
};

// The 20-character image of the file header: "QVX-KOVA" and the table name.
constexpr std::string_view headerSignature = "QVX-KOVA";
constexpr std::size_t headerSize = 20;
constexpr std::size_t tableNameSize = 12;
inline std::string initialHeader() { return std::string(headerSignature) + std::string(tableNameSize, ' '); }

void resetTables(TranslationTable& table);
bool isTableLoaded(const TranslationTable& table);

// A new table from the operating system's entropy, in memory only.
TranslationTable drawTable();
// The 256 bytes of a table file for it.
std::array<std::uint8_t, 256> tableFileBytes(const TranslationTable& table);

// A new table from the operating system's entropy, written to the file
// named exactly as typed (in place: a longer file keeps its tail).
void generateTable(TranslationTable& table, Files& files, std::string_view fileName);
// The same to the name as it was resolved for the checks: the work refuses
// (NameChanged) an entry that no longer holds the file found there.
void generateTable(TranslationTable& table, Files& files, const Location& where);

enum class TableFileCheck { validTable, tooShort, repeatedValue };
// A table file's first bytes, all that a table is made of; the rest is not read.
constexpr std::size_t tableFileBytesUsed = 256;

// What a table file's first bytes make of it.
struct TableRead {
    TableFileCheck check = TableFileCheck::tooShort;
    // The file's length; for a stream, what it gave (256 at most).
    std::int64_t length = 0;
    TranslationTable table;  // filled only for a validTable
};
// Up to out.size() bytes into out, as many as were given; 0 only at the end.
using TableByteReader = std::function<std::size_t(std::span<std::uint8_t> out)>;
// The one reader of a table. The first 256 bytes decide, however they come:
// a file whose length is known is not read at all when it is too short; a
// stream is read to its 256th byte and no further, so one without end
// cannot hold the run. The bytes read are wiped before it returns.
TableRead readTable(std::optional<std::int64_t> knownLength, const TableByteReader& readSome);
// The same for a file on the drive, opened once: the bytes checked are the
// bytes used, and a valid table keeps the identity of the file it came from.
TableRead readTableFile(Files& files, std::string_view fileName);
// Load: only a valid table replaces the one in memory.
TableFileCheck loadTableFile(TranslationTable& table, Files& files, std::string_view fileName);
// The same on the name as it was resolved for the checks: an entry that no
// longer holds the file found there is refused (NameChanged).
TableRead readTableFile(Files& files, const Location& where);
TableFileCheck loadTableFile(TranslationTable& table, Files& files, const Location& where);

// Sets characters 9 to 20 of the header from a name: trimmed of blanks,
// blank-filled to 12.
void setTableName(std::string& currentHeader, std::string_view name);

}  // namespace kova
