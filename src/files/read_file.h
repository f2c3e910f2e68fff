// SPDX-License-Identifier: Apache-2.0
// A file that is only read, owned: opened once from a resolved name, never
// through a link, read at any offset through the calls it was resolved
// with. Its failures come back as values, the call and its errno, so that
// each front end words them its own way.
#pragma once

#include <cstdint>
#include <span>

#include "files/descriptors.h"

namespace kova {

// A call that failed, and why. err 0 is no failure.
struct CallFailure {
    FaultInjector::Call call = FaultInjector::Call::open;
    int err = 0;
    explicit operator bool() const { return err != 0; }
};

class ReadFile {
public:
    ReadFile() = default;
    // The regular file where names. Anything else fails the open: a
    // directory with EISDIR, any other kind with EINVAL, a link with ELOOP.
    CallFailure open(const Location& where);

    std::int64_t size() const { return size_; }
    FileIdentity identity() const { return identity_; }
    // Up to out.size() bytes from offset into out, as done; fewer only at
    // the length taken at the open, or where the file ends sooner.
    CallFailure readAt(std::int64_t offset, std::span<std::uint8_t> out, std::size_t& done);

private:
    SystemCalls* calls_ = nullptr;
    std::filesystem::path shown_;
    Descriptor fd_;
    std::int64_t size_ = 0;
    FileIdentity identity_;
};

}  // namespace kova
