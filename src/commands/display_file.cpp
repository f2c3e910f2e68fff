// SPDX-License-Identifier: Apache-2.0
#include "commands/display_file.h"

#include "files/files.h"

namespace kova {

DisplayFile::DisplayFile(Files& files, const Location& where, FileIdentity made)
    : files_(files),
      where_(where),
      made_(made),
      abruptRemoval_(std::make_unique<RemovedOnAbruptExit>(where.directory->get(), where.name, made)) {}

DisplayFile::~DisplayFile() {
    if (removed_) return;
    // Already unwinding: quietly, and only the file made.
    try {
        files_.deleteMadeFile(where_, made_);
    } catch (...) {
    }
}

void DisplayFile::remove() {
    // Marked only once it is gone: when the delete fails, the destructor
    // still tries once more on the way out.
    files_.deleteMadeFile(where_, made_);
    removed_ = true;
    abruptRemoval_.reset();
}

}  // namespace kova
