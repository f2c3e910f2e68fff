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

    const TableRead result = readTableFile(files, "fuzz.tbl");
    check((result.check == TableFileCheck::tooShort) == (size < 256));
    check(result.length == static_cast<std::int64_t>(size));
    const TranslationTable& table = result.table;
    check(isTableLoaded(table) == (result.check == TableFileCheck::validTable));
    if (result.check == TableFileCheck::validTable) {
        for (int k = 0; k < 256; ++k) {
            check(table.encodeTable[k] == data[k]);
            check(table.decodeTable[table.encodeTable[k]] == k);
        }
    }
    // The file is only read.
    check(readWholeFile(drive / "FUZZ.TBL") == fuzzBytes(data, size));
    return 0;
}
