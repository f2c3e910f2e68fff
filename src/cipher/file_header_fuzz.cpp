// SPDX-License-Identifier: Apache-2.0
// Arbitrary files as encrypted sources: the header read is always 20 bytes,
// and the check accepts exactly the files that carry the current header.
// The first byte splits the input into the current header and the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cipher/file_header.h"
#include "files/files.h"
#include "table/translation_table.h"
#include "testing/fuzz_check.h"
#include "testing/temp_dir.h"
#include "text/text.h"

namespace {

std::string trimmed(std::string_view text) { return std::string(kova::trimBlanks(text)); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    // Static, so the directory and the file layer are set up once and serve all inputs.
    static TempDir drive;
    static Files files(drive.path());
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    // Gives name lengths from 0 to 23, well past the 12 characters of the field, but never more
    // than the input holds: 47 % 24 = 23.
    const std::size_t split = std::min<std::size_t>(data[0] % 24, input.size());
    std::string current = initialHeader();
    setTableName(current, input.substr(0, split));
    check(current.size() == headerSize);
    const std::string body = input.substr(split);
    writeWholeFile(drive / "FUZZ.QVX", body);

    files.openForReading("FUZZ.QVX", 1);
    const std::string header = readFileHeader(files, 1);
    // The file layer outlives this call, so number 1 must be free for the next input.
    files.closeFile(1);
    check(header.size() == headerSize);
    std::string expected = body.substr(0, headerSize);
    expected.resize(headerSize, '\0');
    check(header == expected);

    const FileHeader fields = FileHeader::from(header);
    check(fields.signature.size() == 8 && fields.tableName.size() == 12 && fields.bytes() == header);
    const HeaderCheck result = checkFileHeader(header, current);
    const bool signatureMatches = header.compare(0, 8, headerSignature) == 0;
    // A wrong signature decides the result even when the names differ as well.
    if (!signatureMatches) {
        check(result == HeaderCheck::wrongSignature);
    } else {
        const bool sameName = trimmed(header.substr(8)) == trimmed(current.substr(8));
        check(result == (sameName ? HeaderCheck::headerAccepted : HeaderCheck::wrongTable));
    }
    check(checkFileHeader(current, current) == HeaderCheck::headerAccepted);
    return 0;
}
