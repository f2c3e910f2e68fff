// SPDX-License-Identifier: Apache-2.0
#include "viewer/line_index.h"

#include <algorithm>
#include <cstring>

namespace kova {

namespace {
// Finds line starts from the bytes around an offset and numbers them from a running count. The
// forward and the backward search apply the same forced-break rule, so they agree on every start.
// Counting moves one tally forward and stores copies of it as checkpoints, from which a line
// number is worked out by a short scan. Searches and counts share one buffer, so the bytes a
// search has read are valid only until the next read or count.
constexpr std::int64_t countChunk = 1024 * 1024;
}

LineIndex::LineIndex(RandomAccessSource& source, LineIndexOptions options, RandomAccessSource* bulk)
    : source_(source), bulk_(bulk ? *bulk : source), options_(options), spacing_(options.checkpointSpacing) {
    // The limit is a divisor throughout, so it must not be 0.
    options_.maxLineBytes = std::max<std::int64_t>(options_.maxLineBytes, 1);
    // Rounds down to a multiple of the limit, but at least one limit: 100 with a limit of 16
    // becomes 96.
    spacing_ = std::max(spacing_ - spacing_ % options_.maxLineBytes, options_.maxLineBytes);
    options_.maxCheckpoints = std::max<std::size_t>(options_.maxCheckpoints, 2);
    // The empty tally at offset 0 guarantees that lineNumberAt finds a checkpoint at or before any
    // start.
    checkpoints_.push_back(counted_);
}

std::span<const std::uint8_t> LineIndex::read(std::int64_t from, std::int64_t to) {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, size());
    if (to <= from) return {};
    buffer_.resize(static_cast<std::size_t>(to - from));
    const std::size_t got = source_.readAt(from, buffer_);
    return {buffer_.data(), got};
}

std::optional<std::int64_t> LineIndex::nextLineStart(std::int64_t start) {
    const std::int64_t limit = options_.maxLineBytes;
    start = std::clamp<std::int64_t>(start, 0, size());
    // The first boundary whose window lies wholly inside this line; nearer
    // ones see the line feed before start, or start is itself a boundary.
    std::int64_t boundary = (start + limit - 1) / limit * limit;
    // With a limit of 16, a line starting at 5 is scanned up to 32: the window of 16 begins before
    // the line, that of 32 is 16..31.
    if (boundary < start + limit) boundary += limit;
    const auto bytes = read(start, boundary);
    if (bytes.empty()) return std::nullopt;
    if (const void* feed = std::memchr(bytes.data(), '\n', bytes.size())) {
        const std::int64_t next = start + (static_cast<const std::uint8_t*>(feed) - bytes.data()) + 1;
        if (next < size()) return next;
        return std::nullopt;
    }
    // A full read without a feed means a forced break, unless the file ends there.
    if (static_cast<std::int64_t>(bytes.size()) == boundary - start && boundary < size()) return boundary;
    return std::nullopt;
}

std::int64_t LineIndex::lineStartContaining(std::int64_t offset) {
    const std::int64_t limit = options_.maxLineBytes;
    offset = std::clamp<std::int64_t>(offset, 0, std::max<std::int64_t>(size() - 1, 0));
    const std::int64_t boundary = offset / limit * limit;  // the last break point at or before offset
    const std::int64_t from = std::max<std::int64_t>(boundary - limit, 0);
    // The byte at offset is left out: if it is a feed, it ends this very line.
    const auto bytes = read(from, offset);
    std::int64_t lastFeed = -1;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        if (bytes[i] == '\n') {
            lastFeed = from + static_cast<std::int64_t>(i);
            break;
        }
    }
    if (lastFeed >= boundary) return lastFeed + 1;
    if (boundary > 0 && lastFeed < boundary - limit) return boundary;  // forced: no feed in its window
    // The feed lies in the window before boundary, so no break was forced there and the line runs
    // across it. Without any feed, -1 + 1 gives offset 0.
    return lastFeed + 1;
}

std::optional<std::int64_t> LineIndex::previousLineStart(std::int64_t start) {
    if (start <= 0) return std::nullopt;
    // The byte before a line start belongs to the previous line, be it a feed or the last byte
    // before a forced break.
    return lineStartContaining(start - 1);
}

std::int64_t LineIndex::lineEnd(std::int64_t start) { return nextLineStart(start).value_or(size()); }

void LineIndex::advance(Tally& tally, std::int64_t to) {
    const std::int64_t limit = options_.maxLineBytes;
    to = std::min(to, size());
    while (tally.position < to) {
        const std::int64_t chunkStart = tally.position;
        const std::int64_t chunkEnd = std::min(to, chunkStart + countChunk);
        buffer_.resize(static_cast<std::size_t>(chunkEnd - chunkStart));
        const std::size_t got = bulk_.readAt(chunkStart, buffer_);
        if (got == 0) {
            tally.position = to;  // the file shrank under us: treat it as its end
            break;
        }
        // Stop at every break point, where a forced break is decided.
        while (tally.position < chunkStart + static_cast<std::int64_t>(got)) {
            const std::int64_t boundary = (tally.position / limit + 1) * limit;
            const std::int64_t end = std::min(boundary, chunkStart + static_cast<std::int64_t>(got));
            const std::uint8_t* at = buffer_.data() + (tally.position - chunkStart);
            const std::uint8_t* stop = buffer_.data() + (end - chunkStart);
            while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(stop - at))) {
                const auto* feed = static_cast<const std::uint8_t*>(found);
                ++tally.feeds;
                tally.lastFeed = chunkStart + (feed - buffer_.data());
                at = feed + 1;
            }
            tally.position = end;
            // A feed inside the window rules out a forced break, so no line start is counted
            // twice.
            if (end % limit == 0 && end < size() && tally.lastFeed < end - limit) ++tally.breaks;
        }
    }
}

void LineIndex::countSome(std::int64_t budget) {
    const std::int64_t goal = std::min(size(), counted_.position + std::max<std::int64_t>(budget, 1));
    while (counted_.position < goal) {
        const std::int64_t nextCheckpoint = (counted_.position / spacing_ + 1) * spacing_;
        advance(counted_, std::min(goal, nextCheckpoint));
        if (counted_.position % spacing_ == 0 && counted_.position < size()) {
            checkpoints_.push_back(counted_);
            if (checkpoints_.size() > options_.maxCheckpoints) {
                // Doubling keeps every other checkpoint: 0, 4, 8, 12, 16 become 0, 8, 16.
                spacing_ *= 2;
                std::erase_if(checkpoints_, [&](const Tally& t) { return t.position % spacing_ != 0; });
            }
        }
    }
}

std::optional<std::int64_t> LineIndex::lineNumberAt(std::int64_t start) {
    if (start < 0 || start > counted_.position) return std::nullopt;
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), start,
                                  [](std::int64_t value, const Tally& t) { return value < t.position; });
    // Works on a copy, so neither the checkpoint nor the running count moves.
    Tally tally = *std::prev(after);
    advance(tally, start);
    // A feed at start - 1 counts in feeds already; a break exactly at start in breaks.
    return 1 + tally.feeds + tally.breaks;
}

}  // namespace kova
