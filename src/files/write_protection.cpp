// SPDX-License-Identifier: Apache-2.0
#include "files/write_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

bool isWriteProtected(SystemCalls& calls, const std::filesystem::path& shown, int directory,
                      const std::string& name) {
    struct stat info {};
    if (calls.fstatAt(shown, directory, name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return false;
    // access() alone would let root past every mode, so the owner's bit is
    // asked first.
    if ((info.st_mode & S_IWUSR) == 0) return true;
    return calls.accessAt(shown, directory, name.c_str(), W_OK, AT_EACCESS) != 0;
}

bool isWriteProtected(int directory, const std::string& name) {
    SystemCalls calls;
    return isWriteProtected(calls, name, directory, name);
}

}  // namespace kova
