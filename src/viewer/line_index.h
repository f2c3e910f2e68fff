// SPDX-License-Identifier: Apache-2.0
// Where the lines of a file start, found lazily so that a file of any size
// opens at once and costs bounded memory.
//
// A line starts at offset 0 and after every line feed (a feed at the very end
// starts no empty last line). A line that runs on for longer than
// maxLineBytes is broken, so that no scan reaches further than two such
// lengths: offset p, a multiple of maxLineBytes, also starts a line when the
// maxLineBytes bytes before it hold no line feed. That rule looks at nothing
// but those bytes, so the break points are the same whether a line is found
// going forward from the start or backward from the end.
//
// Line numbers need every line feed before a line counted. The count runs
// forward on demand, in slices, and leaves checkpoints behind; their number
// is capped (the spacing doubles when the cap is reached), so memory does
// not grow with the file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/byte_source.h"

namespace kova {

struct LineIndexOptions {
    std::int64_t maxLineBytes = 16 * 1024;
    std::int64_t checkpointSpacing = 256 * 1024;  // a multiple of maxLineBytes
    std::size_t maxCheckpoints = 8192;
};

class LineIndex {
public:
    // bulk, when given, serves the long forward scans of the count, so they
    // pass by the cache that source may be.
    explicit LineIndex(RandomAccessSource& source, LineIndexOptions options = {},
                       RandomAccessSource* bulk = nullptr);

    std::int64_t size() const { return source_.size(); }
    std::int64_t maxLineBytes() const { return options_.maxLineBytes; }

    // The start of the line after the one that starts at start; none for the
    // last line.
    std::optional<std::int64_t> nextLineStart(std::int64_t start);
    // The start of the line that holds offset (clamped to the file).
    std::int64_t lineStartContaining(std::int64_t offset);
    std::optional<std::int64_t> previousLineStart(std::int64_t start);
    // Where the line that starts at start ends, its line feed included.
    std::int64_t lineEnd(std::int64_t start);

    // Counts on from the counted part by up to budget bytes.
    void countSome(std::int64_t budget);
    bool countComplete() const { return counted_.position >= size(); }
    std::int64_t countedUpTo() const { return counted_.position; }
    // The 1-based number of the line that starts at start, once the count
    // has reached it; at most one checkpoint's spacing is scanned.
    std::optional<std::int64_t> lineNumberAt(std::int64_t start);

    std::size_t checkpointCount() const { return checkpoints_.size(); }
    std::int64_t checkpointSpacing() const { return spacing_; }

private:
    // The count of line starts before a position.
    struct Tally {
        std::int64_t position = 0;
        std::int64_t feeds = 0;      // line feeds in [0, position)
        std::int64_t breaks = 0;     // forced breaks in (0, position]
        std::int64_t lastFeed = -1;  // the last line feed before position
    };
    // Reads any bytes of [from, to) into the scan buffer, so scans are bounded.
    std::span<const std::uint8_t> read(std::int64_t from, std::int64_t to);
    void advance(Tally& tally, std::int64_t to);

    RandomAccessSource& source_;
    RandomAccessSource& bulk_;
    LineIndexOptions options_;
    std::int64_t spacing_;
    std::vector<Tally> checkpoints_;
    Tally counted_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kova
