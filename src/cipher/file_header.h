// SPDX-License-Identifier: Apache-2.0
// The 20-byte header of an encrypted file: "QVX-KOVA" and the name of the
// table file, blank-filled to 12 characters. No length, version or checksum.
#pragma once

#include <string>
#include <string_view>

namespace kova {

class Files;

struct FileHeader {
    std::string signature;  // 8 bytes
    std::string tableName;  // 12 bytes, blank-filled

    // The fields of 20 header bytes (shorter input is filled with 0 bytes).
    static FileHeader from(std::string_view bytes);
    std::string bytes() const { return signature + tableName; }
};

enum class HeaderCheck { headerAccepted, wrongSignature, wrongTable };

// The 20 bytes a run writes before the body: currentHeader's, 0 where it
// is shorter.
std::string headerBytes(std::string_view currentHeader);

// Reads 20 bytes from the open source's start; bytes past its end read as 0,
// so the result always has 20.
std::string readFileHeader(Files& files, int source);

// The signature must match exactly, letter case included; the names must be
// equal once blanks (and only blanks) are trimmed from both ends.
HeaderCheck checkFileHeader(std::string_view header, std::string_view currentHeader);

}  // namespace kova
