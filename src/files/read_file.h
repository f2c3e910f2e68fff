// SPDX-License-Identifier: Apache-2.0
// A file that is only read, by position: opened once from a resolved name
// (never through a link) and owned, or one the file layer or a front end
// holds open already (a run's source, kova's standard input). Its failures
// come back as values, the call, the file and its errno, so that each
// front end words them its own way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "files/descriptors.h"

namespace kova {

// A call that failed, and why: the errno, or a reason of the file layer's
// own (a file that changed while it was read). No error and no reason is
// no failure.
struct CallFailure {
    FaultInjector::Call call = FaultInjector::Call::open;
    int err = 0;
    // Set by the handles: the name messages give, and the words of the
    // failure as the program shows it ("Cannot read").
    std::filesystem::path file;
    const char* what = nullptr;
    std::string reason;
    explicit operator bool() const { return err != 0 || !reason.empty(); }
    // Throws it as PlatformFailure: "<what> <file>: <errno's text or reason>".
    [[noreturn]] void raise() const;
};

// Throws the failure, if it is one.
inline void raiseIf(const CallFailure& failure) {
    if (failure) failure.raise();
}

class ReadFile {
public:
    ReadFile() = default;
    // A descriptor held open by another owner, who closes it: read with
    // calls, its length and identity as that owner took them.
    ReadFile(SystemCalls& calls, int fd, std::filesystem::path shown, std::int64_t size,
             FileIdentity identity);

    // The regular file where names. Anything else fails the open: a
    // directory with EISDIR, any other kind with EINVAL, a link with ELOOP.
    CallFailure open(const Location& where);

    std::int64_t size() const { return size_; }
    FileIdentity identity() const { return identity_; }
    const std::filesystem::path& shown() const { return shown_; }
    // Up to out.size() bytes from offset into out, as done; fewer only at
    // the length taken at the open, or where the file ends sooner.
    CallFailure readAt(std::int64_t offset, std::span<std::uint8_t> out, std::size_t& done);
    // Exactly out.size() bytes from offset: a file that ends sooner has
    // changed while it was read.
    CallFailure readExactly(std::int64_t offset, std::span<std::uint8_t> out);
    // One read from offset, whatever the length at the open: a file whose
    // length reads as 0 (procfs, sysfs) still has bytes. done 0 is its end.
    CallFailure readSome(std::int64_t offset, std::span<std::uint8_t> out, std::size_t& done);
    // Changed when the file is longer than end now: a writer appended to
    // what was read. A status that cannot be read tells nothing.
    CallFailure notLongerThan(std::int64_t end);
    // The file's status as it is now.
    CallFailure status(struct stat& info);

private:
    CallFailure failed(FaultInjector::Call call, int err) const;

    SystemCalls* calls_ = nullptr;
    std::filesystem::path shown_;
    Descriptor owned_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    FileIdentity identity_;
};

}  // namespace kova
