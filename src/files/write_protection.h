// SPDX-License-Identifier: Apache-2.0
// Write protection as the DOS machine had it: a read-only file is neither
// written over nor deleted, whoever asks.
#pragma once

#include <string>

#include "files/system_calls.h"

namespace kova {

// Whether the regular file name in directory (a descriptor, or AT_FDCWD) is
// write-protected: its owner's write bit is off, which is how the read-only
// mark shows on the host and holds for root too, or the user may not write
// it (another owner's file, an access list, a read-only mount). A link is
// judged by the file it leads to; anything but a regular file is not.
// A question the kernel cannot answer throws PlatformFailure.
bool isWriteProtected(SystemCalls& calls, const std::filesystem::path& shown, int directory,
                      const std::string& name);
// The same for kova, which asks outside any drive.
bool isWriteProtected(int directory, const std::string& name);

}  // namespace kova
