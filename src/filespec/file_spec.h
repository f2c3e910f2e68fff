// SPDX-License-Identifier: Apache-2.0
// The typed file specification and what the checks found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/descriptors.h"

namespace kova {

class Files;

// Whether a typed name can name a file: its directories are there and it
// has no colon but the drive's. Unscoped: it compares with the numbers
// the record has always held.
enum PathStatus : std::int16_t { pathFound = 0, pathNotFound = 2 };

struct FileSpec {
    std::string drive = std::string(2, ' ');   // "C:" or blanks
    std::string path = std::string(106, ' ');  // "\DATA\" blank-filled
    std::string name = std::string(12, ' ');   // "FILE.TXT" blank-filled
    std::string text = std::string(128, ' ');  // as typed, blank-filled
    bool exists = false;                       // the name is an existing file's
    std::int16_t illegalCount = 0;
    PathStatus pathStatus = pathFound;
    // What the name resolved to when it was parsed, and the text it was
    // resolved from: the checks and the open that follow work on it, not on
    // the name resolved again.
    std::optional<Location> where;
    std::string whereTyped;
};

// Stores a typed text into spec.text, blank-filled to 128 characters.
void setSpecText(FileSpec& spec, std::string_view typed);
void parseFileSpec(FileSpec& spec, const Files& files);
// What typed resolves to: what the last parse resolved when it parsed the
// same text, else resolved now.
std::optional<Location> resolvedName(const FileSpec& spec, const Files& files, std::string_view typed);

}  // namespace kova
