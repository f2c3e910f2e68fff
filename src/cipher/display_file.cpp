// SPDX-License-Identifier: Apache-2.0
#include "cipher/display_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace kova {

DisplayFile::DisplayFile(Files& files, std::string_view spec) : files_(files), spec_(spec) {
    if (auto path = files_.hostPath(spec_)) abruptRemoval_ = std::make_unique<RemovedOnAbruptExit>(*path);
}

DisplayFile::~DisplayFile() {
    if (removed_) return;
    // Already unwinding: remove what is there, quietly, beneath the drive.
    if (auto where = files_.locate(spec_)) ::unlinkat(where->directory->get(), where->name.c_str(), 0);
}

void DisplayFile::remove() {
    // Marked only once it is gone: when the delete fails, the destructor
    // still tries once more on the way out.
    if (!files_.findFirstFile(spec_).empty()) files_.deleteFile(spec_);
    removed_ = true;
    abruptRemoval_.reset();
}

}  // namespace kova
