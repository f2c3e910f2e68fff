// SPDX-License-Identifier: Apache-2.0
// Arbitrary files as Translation Tables: the check never throws, and a file
// it accepts loads as two tables that undo each other.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/files.h"
#include "table/translation_table.h"
#include "testing/fuzz_check.h"
#include "testing/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    static TempDir drive;
    static Files files(drive.path());
    writeWholeFile(drive / "FUZZ.TBL", fuzzBytes(data, size));

    const TableFileCheck result = checkTableFile(files, "fuzz.tbl");
    check((result == TableFileCheck::tooShort) == (size < 256));
    TranslationTable table;
    readTableFile(table, files, "FUZZ.TBL");
    for (int k = 0; k < 256; ++k) {
        check(table.encodeTable[k] == (k < static_cast<int>(size) ? data[k] : 0));
        check(table.decodeTable[table.encodeTable[k]] >= 0);
    }
    if (result == TableFileCheck::validTable) {
        check(isTableLoaded(table));
        for (int k = 0; k < 256; ++k) check(table.decodeTable[table.encodeTable[k]] == k);
    }
    // The file is only read.
    check(readWholeFile(drive / "FUZZ.TBL") == fuzzBytes(data, size));
    return 0;
}
