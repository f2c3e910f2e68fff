// SPDX-License-Identifier: Apache-2.0
// The Translation Table: the program's only key material.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
// Reads the first 256 bytes of the file into both arrays.
void readTableFile(TranslationTable& table, Files& files, std::string_view fileName);

enum class TableFileCheck { validTable, tooShort, repeatedValue };
// A table file's first bytes, all that a table is made of.
constexpr std::size_t tableFileBytesUsed = 256;
using TableBytes = std::array<std::uint8_t, tableFileBytesUsed>;
// The check of a file of this length that begins with these bytes (which
// are not looked at when the file is too short).
TableFileCheck checkTableBytes(std::int64_t length, const TableBytes& bytes);
// Both arrays from bytes that passed the check; the file is left as it was.
void fillTable(TranslationTable& table, const TableBytes& bytes);
// Load: reads the file once and checks the bytes that were read; only a
// valid table replaces the one in memory.
TableFileCheck loadTableFile(TranslationTable& table, Files& files, std::string_view fileName);
// Whether a file can serve as a table: 256 bytes or more, no value repeated
// in the first 256.
TableFileCheck checkTableFile(Files& files, std::string_view fileName);

// Sets characters 9 to 20 of the header from a name: trimmed of blanks,
// blank-filled to 12.
void setTableName(std::string& currentHeader, std::string_view name);

}  // namespace kova
