// SPDX-License-Identifier: Apache-2.0
#include "cipher/file_header.h"

#include <array>
#include <cstdint>

#include "files/files.h"
#include "table/translation_table.h"
#include "text/text.h"

namespace kova {

namespace {

// The header's bytes, exactly 20: missing ones are 0.
std::string padded(std::string_view bytes) {
    // Cutting first means the resize can only lengthen: 5 bytes gain 15 zeros, 30 lose their last
    // 10.
    std::string header(bytes.substr(0, headerSize));
    header.resize(headerSize, '\0');
    return header;
}

}  // namespace

FileHeader FileHeader::from(std::string_view bytes) {
    const std::string header = padded(bytes);
    // Padding guarantees the split point exists, since substr throws when it starts past the end.
    return {header.substr(0, headerSignature.size()), header.substr(headerSignature.size())};
}

std::string headerBytes(std::string_view currentHeader) { return padded(currentHeader); }

std::string readFileHeader(Files& files, int source) {
    std::array<std::uint8_t, headerSize> bytes{};
    files.readBytes(source, bytes);
    // Built with an explicit length, so a 0 byte inside the header does not end the string.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

HeaderCheck checkFileHeader(std::string_view header, std::string_view currentHeader) {
    const FileHeader read = FileHeader::from(header);
    const FileHeader expected = FileHeader::from(currentHeader);
    // Tested first, so a header wrong in both fields reports wrongSignature.
    if (read.signature != expected.signature) return HeaderCheck::wrongSignature;
    // Zero fill is not blank: a name cut short and padded with zeros differs from the same name
    // padded with blanks.
    if (trimBlanks(read.tableName) != trimBlanks(expected.tableName)) return HeaderCheck::wrongTable;
    return HeaderCheck::headerAccepted;
}

}  // namespace kova
