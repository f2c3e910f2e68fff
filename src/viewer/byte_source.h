// SPDX-License-Identifier: Apache-2.0
// Random access to the bytes of the file the viewer shows. The viewer reads
// only what it needs, so a file of any size costs the same memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/read_file.h"

namespace kova {

class RandomAccessSource {
public:
    virtual ~RandomAccessSource() = default;
    virtual std::int64_t size() const = 0;
    // Copies the bytes from offset on into out; fewer than out.size() only at
    // the end of the source. Throws PlatformFailure when the read fails.
    virtual std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes held in memory, for tests and fuzz targets.
class MemorySource final : public RandomAccessSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

private:
    std::string bytes_;
};

// A regular file, read through the file layer. Its length is taken once, at
// opening: a file that shrinks later reads short, which the viewer treats
// as its end.
class FileReader final : public RandomAccessSource {
public:
    // displayName names the file in error messages. Throws PlatformFailure
    // when the file cannot be opened or is not a regular file.
    FileReader(const Location& where, std::string displayName);

    std::int64_t size() const override { return file_.size(); }
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

private:
    ReadFile file_;
    std::string name_;
};

// A few fixed-size blocks of another source, least recently used replaced
// first. What the screen shows is read through it.
class BlockCache final : public RandomAccessSource {
public:
    static constexpr std::size_t blockSize = 64 * 1024;
    static constexpr std::size_t blockCount = 16;

    explicit BlockCache(RandomAccessSource& source) : source_(source) {}
    std::int64_t size() const override { return source_.size(); }
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

private:
    struct Block {
        std::int64_t start = -1;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };
    Block& blockAt(std::int64_t start);

    RandomAccessSource& source_;
    std::vector<Block> blocks_;
    std::uint64_t clock_ = 0;
};

}  // namespace kova
