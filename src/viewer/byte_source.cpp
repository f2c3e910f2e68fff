// SPDX-License-Identifier: Apache-2.0
#include "viewer/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/failure.h"

namespace kova {

// Serves bytes by offset from memory, from a file or through a cache of blocks. Each source
// reports its end by a short count, while a failed file read travels up as PlatformFailure. The
// cache splits a request at block borders and loads missing blocks from the source beneath it.
std::size_t MemorySource::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
    if (offset < 0 || offset >= size()) return 0;
    // Near the end only the rest is copied: 10 bytes read from offset 8 give 2.
    const std::size_t count = std::min(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

FileReader::FileReader(const Location& where, std::string displayName) : name_(std::move(displayName)) {
    const CallFailure failure = file_.open(where);
    if (!failure) return;
    // A link at the name is a name that does not lead to a file.
    if (failure.err == ELOOP) throw PlatformFailure("Cannot open", name_, ENOENT);
    if (failure.err == EINVAL) throw PlatformFailure("Cannot open", name_, std::string("not a regular file"));
    throw PlatformFailure("Cannot open", name_, failure.err);
}

std::size_t FileReader::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    if (const CallFailure failure = file_.readAt(offset, out, done))
        throw PlatformFailure("Cannot read", name_, failure.err);
    return done;
}

// start must be a multiple of blockSize. The reference holds only until the next call, which may
// move the blocks or refill this one.
BlockCache::Block& BlockCache::blockAt(std::int64_t start) {
    ++clock_;
    for (Block& block : blocks_) {
        if (block.start == start) {
            block.lastUse = clock_;
            return block;
        }
    }
    Block* slot = nullptr;
    if (blocks_.size() < blockCount) {
        slot = &blocks_.emplace_back();
        slot->bytes.resize(blockSize);
    } else {
        slot = &*std::min_element(blocks_.begin(), blocks_.end(),
                                  [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
    }
    slot->start = -1;  // stays invalid if the read throws
    slot->length = source_.readAt(start, slot->bytes);
    slot->start = start;
    slot->lastUse = clock_;
    return *slot;
}

std::size_t BlockCache::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::int64_t position = offset + static_cast<std::int64_t>(done);
        if (position < 0 || position >= size()) break;
        // Rounds down to the block's start: position 70000 lies in the block at 65536, 4464 bytes
        // in.
        const std::int64_t start = position - position % static_cast<std::int64_t>(blockSize);
        const Block& block = blockAt(start);
        const std::size_t within = static_cast<std::size_t>(position - start);
        // A short block ends the read; going on would wrap the unsigned subtraction below.
        if (within >= block.length) break;
        const std::size_t count = std::min(out.size() - done, block.length - within);
        std::memcpy(out.data() + done, block.bytes.data() + within, count);
        done += count;
    }
    return done;
}

}  // namespace kova
