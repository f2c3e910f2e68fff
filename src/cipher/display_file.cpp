#include "cipher/display_file.h"

#include <unistd.h>

#include "platform/files.h"

namespace kova {

DisplayFile::~DisplayFile() {
    if (removed_) return;
    // Already unwinding: remove what is there, quietly.
    if (auto path = files_.hostPath(spec_)) ::unlink(path->c_str());
}

void DisplayFile::remove() {
    removed_ = true;
    if (!files_.findFirstFile(spec_).empty()) files_.deleteFile(spec_);
}

}  // namespace kova
