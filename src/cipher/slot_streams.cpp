// SPDX-License-Identifier: Apache-2.0
#include "cipher/slot_streams.h"

#include <algorithm>

namespace kova {

// Feeds a run from one file slot and writes its output through another. The constructor fixes the
// bytes left from the slot's position, and reads count them down. positional() hands over the
// whole rest instead, so it ends the reading here. A file of length 0 at position 0 is read
// through its handle until a read yields nothing.
SlotSource::SlotSource(OpenFiles& files, int number)
    : files_(files),
      number_(number),
      position_(files.filePosition(number)),
      remaining_(std::max<std::int64_t>(files.fileLength(number) - position_, 0)),
      toTheEnd_(files.fileLength(number) == 0 && position_ == 0) {}

std::size_t SlotSource::read(std::uint8_t* data, std::size_t size) {
    if (toTheEnd_) {
        std::size_t total = 0;
        while (total < size) {
            // One call may return less than asked; only 0 means the end.
            const std::size_t got = readSome(data + total, size - total);
            if (got == 0) break;
            total += got;
        }
        return total;
    }
    // The length taken at the start is the length read: a file that grows
    // meanwhile (the output appended to it) cannot make the run endless.
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), remaining_));
    if (n == 0) return 0;
    files_.readBytes(number_, {data, n});
    remaining_ -= static_cast<std::int64_t>(n);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t SlotSource::readSome(std::uint8_t* data, std::size_t size) {
    // No endless recursion: read() calls back only when toTheEnd_ is set.
    if (!toTheEnd_) return read(data, size);
    std::size_t done = 0;
    raiseIf(files_.readHandle(number_).readSome(position_, {data, size}, done));
    position_ += static_cast<std::int64_t>(done);
    return done;
}

std::optional<PositionalRead> SlotSource::positional() {
    if (toTheEnd_) return std::nullopt;
    const PositionalRead rest{&files_.readHandle(number_), position_, remaining_};
    // The rest now counts as read: at 20 with 80 left, position_ becomes 100 and later reads
    // return 0.
    position_ += remaining_;
    remaining_ = 0;
    return rest;
}

void SlotSink::write(const std::uint8_t* data, std::size_t size) { files_.writeBytes(number_, {data, size}); }

std::optional<PositionalWrite> SlotSink::positional(std::int64_t) {
    // Starts where the slot stands, not at 0; the length is not needed.
    return PositionalWrite{&files_.writeHandle(number_), files_.filePosition(number_)};
}

}  // namespace kova
