// SPDX-License-Identifier: Apache-2.0
// The typed file specification and what the checks found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kova {

class Files;

struct FileSpec {
    std::string drive = std::string(2, ' ');   // "C:" or blanks
    std::string path = std::string(106, ' ');  // "\DATA\" blank-filled
    std::string name = std::string(12, ' ');   // "FILE.TXT" blank-filled
    std::string text = std::string(128, ' ');  // as typed, blank-filled
    std::int16_t exists = 0;
    std::int16_t illegalCount = 0;
    std::int16_t pathStatus = 0;
};

// Stores a typed text into spec.text, blank-filled to 128 characters.
void setSpecText(FileSpec& spec, std::string_view typed);
void parseFileSpec(FileSpec& spec, const Files& files);

}  // namespace kova
