// SPDX-License-Identifier: Apache-2.0
#include "files/write_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"

namespace kova {

bool isWriteProtected(SystemCalls& calls, const std::filesystem::path& shown, int directory,
                      const std::string& name) {
    struct stat info {};
    if (calls.fstatAt(shown, directory, name.c_str(), &info, 0) != 0) {
        // A dangling link, or nothing there: nothing to protect.
        if (errno == ENOENT || errno == ENAMETOOLONG) return false;
        throw PlatformFailure("Cannot open", shown.string(), errno);
    }
    if (!S_ISREG(info.st_mode)) return false;
    // access() alone would let root past every mode, so the owner's bit is
    // asked first.
    if ((info.st_mode & S_IWUSR) == 0) return true;
    if (calls.accessAt(shown, directory, name.c_str(), W_OK, AT_EACCESS) == 0) return false;
    // Only a refusal is an answer; a failure to ask is no protection either.
    if (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM) return true;
    throw PlatformFailure("Cannot open", shown.string(), errno);
}

bool isWriteProtected(int directory, const std::string& name) {
    SystemCalls calls;
    return isWriteProtected(calls, name, directory, name);
}

}  // namespace kova
