// SPDX-License-Identifier: Apache-2.0
#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace kova {

using Call = FaultInjector::Call;

CallFailure ReadFile::open(const Location& where) {
    calls_ = where.calls;
    shown_ = where.shown;
    int fd;
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass.
    do {
        fd = calls_->openAt(shown_, where.directory->get(), where.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {Call::open, errno};
    fd_ = Descriptor(fd);
    struct stat info {};
    if (calls_->fstat(shown_, fd, &info) != 0) return {Call::stat, errno};
    if (!S_ISREG(info.st_mode)) return {Call::open, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
    size_ = info.st_size;
    identity_ = identityOf(info);
    return {};
}

CallFailure ReadFile::readAt(std::int64_t offset, std::span<std::uint8_t> out, std::size_t& done) {
    done = 0;
    while (done < out.size() && offset + static_cast<std::int64_t>(done) < size_) {
        const std::size_t want =
            std::min<std::size_t>(out.size() - done, static_cast<std::size_t>(size_ - offset) - done);
        const ssize_t got = calls_->pread(shown_, fd_.get(), out.data() + done, want,
                                          offset + static_cast<std::int64_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return {Call::read, errno};
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace kova
