// SPDX-License-Identifier: Apache-2.0
#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/failure.h"

namespace kova {

using Call = FaultInjector::Call;

// Reads a regular file by position and hands failures back as values, which raise turns into an
// exception, a reason text taking precedence over errno. A ReadFile must be opened, or built on a
// descriptor held elsewhere, before it is read. The length taken then bounds readAt and, through
// it, readExactly, while readSome and notLongerThan go by the file as it is now. Reads use pread,
// so they neither use nor move the descriptor's own offset.
void CallFailure::raise() const {
    const std::string words = what ? what : "Cannot read";
    if (!reason.empty()) throw PlatformFailure(words, file.string(), reason);
    throw PlatformFailure(words, file.string(), err);
}

ReadFile::ReadFile(SystemCalls& calls, int fd, std::filesystem::path shown, std::int64_t size,
                   FileIdentity identity)
    : calls_(&calls), shown_(std::move(shown)), fd_(fd), size_(size), identity_(identity) {}

CallFailure ReadFile::failed(Call call, int err) const { return {call, err, shown_, "Cannot read", {}}; }

CallFailure ReadFile::open(const Location& where) {
    calls_ = where.calls;
    shown_ = where.shown;
    int fd;
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass.
    do {
        fd = calls_->openAt(shown_, where.directory->get(), where.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failed(Call::open, errno);
    // Ownership is taken before the checks below, so their early returns leave the closing to
    // owned_. Reads go through fd_, whether the descriptor is owned or borrowed.
    owned_ = Descriptor(fd);
    fd_ = fd;
    struct stat info {};
    if (calls_->fstat(shown_, fd, &info) != 0) return failed(Call::stat, errno);
    if (!S_ISREG(info.st_mode)) return failed(Call::open, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    size_ = info.st_size;
    identity_ = identityOf(info);
    return {};
}

CallFailure ReadFile::readAt(std::int64_t offset, std::span<std::uint8_t> out, std::size_t& done) {
    done = 0;
    // With size_ 10, offset 8 and room for 5, want is 2 and the loop ends with done 2 and no
    // failure. An offset at or past size_ never enters, so the subtraction below cannot go
    // negative.
    while (done < out.size() && offset + static_cast<std::int64_t>(done) < size_) {
        const std::size_t want =
            std::min<std::size_t>(out.size() - done, static_cast<std::size_t>(size_ - offset) - done);
        const ssize_t got =
            calls_->pread(shown_, fd_, out.data() + done, want, offset + static_cast<std::int64_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(Call::read, errno);
        }
        // The file now ends before size_. That is no failure here; done tells the caller, and
        // readExactly makes it one.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return {};
}

CallFailure ReadFile::readExactly(std::int64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    if (CallFailure failure = readAt(offset, out, done)) return failure;
    if (done < out.size()) {
        // There is no errno to report, so err stays 0 and the reason alone makes this count as a
        // failure.
        CallFailure changed = failed(Call::read, 0);
        changed.reason = "The file changed while it was read";
        return changed;
    }
    return {};
}

CallFailure ReadFile::readSome(std::int64_t offset, std::span<std::uint8_t> out, std::size_t& done) {
    done = 0;
    for (;;) {
        const ssize_t got = calls_->pread(shown_, fd_, out.data(), out.size(), offset);
        if (got >= 0) {
            done = static_cast<std::size_t>(got);
            return {};
        }
        if (errno != EINTR) return failed(Call::read, errno);
    }
}

CallFailure ReadFile::notLongerThan(std::int64_t end) {
    struct stat info {};
    if (calls_->fstat(shown_, fd_, &info) != 0 || info.st_size <= end) return {};
    CallFailure changed = failed(Call::stat, 0);
    changed.reason = "The file changed while it was read";
    return changed;
}

CallFailure ReadFile::status(struct stat& info) {
    if (calls_->fstat(shown_, fd_, &info) != 0) return failed(Call::stat, errno);
    return {};
}

}  // namespace kova
