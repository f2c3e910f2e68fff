// SPDX-License-Identifier: Apache-2.0
#include "files/write_file.h"

#include <linux/magic.h>
#include <sys/stat.h>

#include <cerrno>

namespace kova {

using Call = FaultInjector::Call;

// The kernel may take only part of the bytes, so data, size and offset move on together until
// nothing is left: if 4 of 10 bytes at offset 100 are taken, the next call asks for 6 at 104. An
// empty span makes no call and succeeds.
CallFailure WriteFile::writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t done = calls_->pwrite(shown_, fd_, data, size, offset);
        if (done < 0) {
            // Interrupted before any byte was taken, so the same request is made again.
            if (errno == EINTR) continue;
            return {Call::write, errno, shown_, "Cannot write", {}};
        }
        // Zero sets no errno and would repeat forever, so it becomes EIO.
        if (done == 0) return {Call::write, EIO, shown_, "Cannot write", {}};
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return {};
}

bool WriteFile::inMemory() {
    struct statfs info {};
    // A failed query also answers false.
    return calls_->fstatfs(shown_, fd_, &info) == 0 && info.f_type == TMPFS_MAGIC;
}

CallFailure WriteFile::setTimes(const timespec (&times)[2]) {
    if (calls_->setTimes(shown_, fd_, times) != 0)
        return {Call::change, errno, shown_, "Cannot set the times of", {}};
    return {};
}

CallFailure WriteFile::setMode(mode_t mode) {
    if (calls_->fchmod(shown_, fd_, mode) != 0)
        return {Call::change, errno, shown_, "Cannot set the mode of", {}};
    return {};
}

}  // namespace kova
