// SPDX-License-Identifier: Apache-2.0
// The files of kova's batch form: the FILEs given, the directories that -r
// walks, and the name each output takes.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct BatchNaming {
    bool encrypting = true;
    // Encrypting, the first is added; decrypting, an input ends in one.
    std::vector<std::string> suffixes{".kov"};
    // Decrypting: the ending each output takes in place of the suffix.
    std::optional<std::string> extension;
    // Outputs go under it, each on its input's path, instead of beside it.
    std::optional<std::string> outputDir;
};

// One input of a batch and its output, or why it has none.
struct BatchFile {
    std::string input;
    std::string output;   // empty when there is none
    std::string refused;  // input kova will not take (status 2) ...
    bool failed = false;  // ... or, when set, a directory it could not read (status 1)
    // The input as the listing found it (a link followed): every later
    // question about it is answered from this one status.
    std::optional<struct stat> status = {};
};

// Whether name ends in suffix, ASCII letters in any case (an archive from
// DOS has .KOV), with something before it in the last component.
bool endsWithSuffix(std::string_view name, std::string_view suffix);

// The inputs in the order given; with recursive, a directory stands for
// the files beneath it whose names are inputs of this direction (ending in
// a suffix to decrypt, not ending in one to encrypt), by name, links not
// followed.
std::vector<BatchFile> batchFiles(const std::vector<std::string>& files, bool recursive,
                                  const BatchNaming& naming);

}  // namespace kova
