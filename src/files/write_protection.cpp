// SPDX-License-Identifier: Apache-2.0
#include "files/write_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

bool isWriteProtected(int directory, const std::string& name) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return false;
    // access() alone would let root past every mode, so the owner's bit is
    // asked first.
    if ((info.st_mode & S_IWUSR) == 0) return true;
    return ::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0;
}

}  // namespace kova
