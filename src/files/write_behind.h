// SPDX-License-Identifier: Apache-2.0
// The write side of a file open for writing: bytes are gathered into
// blocks and handed to the kernel behind the caller.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "files/system_calls.h"

namespace kova {

// Writes are gathered into blocks aligned to the file's own offsets, so the
// kernel always copies whole pages; a full block goes to a write-behind
// thread while the caller fills the next one.
inline constexpr std::size_t blockSize = std::size_t{1} << 20;
inline constexpr std::size_t poolBlocks = 4;
// A file's first block starts with this much memory and grows to a whole
// block only when it needs to: most files of a batch are small, and a
// page from the heap is reused from one file to the next, where a fresh
// block would be mapped and unmapped for each.
inline constexpr std::size_t firstRoom = 4096;
inline constexpr std::size_t pageSize = 4096;

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using BlockMemory = std::unique_ptr<std::uint8_t, FreeDeleter>;

inline BlockMemory allocateBlock(std::size_t size) {
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(pageSize, size));
    if (!memory) throw std::bad_alloc();
    return BlockMemory(memory);
}

// Writes everything or returns the errno of the call that failed.
inline int writeAll(SystemCalls& calls, int fd, const std::filesystem::path& file, const std::uint8_t* data,
                    std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t done = calls.pwrite(file, fd, data, size, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (done == 0) return EIO;
        data += done;
        size -= static_cast<std::size_t>(done);
        offset += done;
    }
    return 0;
}

// The write side of one open file: the block being filled, the blocks
// waiting for the kernel, and the thread that hands them over.
class WriteBehind {
public:
    WriteBehind(SystemCalls& calls, int fd, const std::filesystem::path& file)
        : calls_(calls), fd_(fd), file_(file) {}
    ~WriteBehind() { discard(); }

    // Appends at offset; a gap or a jump back starts a new block.
    void write(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
        rethrow();
        if (current_.memory && offset != current_.offset + static_cast<std::int64_t>(current_.size)) submit();
        while (size > 0) {
            if (!current_.memory) start(offset);
            const std::size_t n = std::min(size, current_.capacity - current_.size);
            if (current_.size + n > current_.room) grow();
            std::memcpy(current_.memory.get() + current_.size, data, n);
            current_.size += n;
            data += n;
            size -= n;
            offset += static_cast<std::int64_t>(n);
            if (current_.size == current_.capacity) submit();
        }
    }

    // Whether every byte written so far has reached the kernel.
    bool idle() {
        if (current_.memory && current_.size > 0) return false;
        if (!thread_.joinable()) return true;
        std::lock_guard lock(mutex_);
        return queue_.empty() && !busy_;
    }

    // Everything written so far reaches the kernel; throws the first error.
    void flush() {
        if (!thread_.joinable()) {
            // A file that never filled a block is written here; no thread is
            // started for it.
            if (current_.memory && current_.size > 0) {
                const int err =
                    writeAll(calls_, fd_, file_, current_.memory.get(), current_.size, current_.offset);
                current_.size = 0;
                current_.offset = 0;
                if (err) throw PlatformFailure("Cannot write", file_.string(), err);
            }
            release(std::move(current_));
            return;
        }
        submit();
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return queue_.empty() && !busy_; });
        lock.unlock();
        rethrow();
    }

    // Stops the thread and drops whatever has not been written.
    void discard() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
                for (auto& block : queue_) spare_.push_back(std::move(block.memory));
                queue_.clear();
            }
            wake_.notify_all();
            thread_.join();
        }
        current_ = {};
    }

private:
    struct Block {
        BlockMemory memory;
        std::int64_t offset = 0;
        std::size_t size = 0;
        std::size_t capacity = 0;
        std::size_t room = 0;  // what memory holds: a whole block, or less at first
    };

    void start(std::int64_t offset) {
        current_.offset = offset;
        current_.size = 0;
        // Blocks end on multiples of the block size, whatever the first
        // offset, so every later block is page-aligned in the file.
        current_.capacity =
            blockSize - static_cast<std::size_t>(offset % static_cast<std::int64_t>(blockSize));
        if (!thread_.joinable() && spare_.empty()) {
            current_.memory = allocateBlock(firstRoom);
            current_.room = firstRoom;
            return;
        }
        current_.memory = takeSpare();
        current_.room = blockSize;
    }

    void grow() {
        BlockMemory memory = allocateBlock(blockSize);
        std::memcpy(memory.get(), current_.memory.get(), current_.size);
        current_.memory = std::move(memory);
        current_.room = blockSize;
    }

    BlockMemory takeSpare() {
        if (!thread_.joinable()) return spareOrNew();
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [&] { return !spare_.empty() || error_.load() != 0; });
        if (error_.load() != 0) {
            lock.unlock();
            rethrow();
        }
        BlockMemory memory = std::move(spare_.back());
        spare_.pop_back();
        return memory;
    }

    BlockMemory spareOrNew() {
        if (!spare_.empty()) {
            BlockMemory memory = std::move(spare_.back());
            spare_.pop_back();
            return memory;
        }
        return allocateBlock(blockSize);
    }

    void release(Block&& block) {
        // Only whole blocks are kept for the next one.
        if (!block.memory || block.room < blockSize) {
            block = {};
            return;
        }
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(block.memory));
        block = {};
    }

    void submit() {
        if (!current_.memory) return;
        if (current_.size == 0) {
            release(std::move(current_));
            return;
        }
        // What the thread writes goes back to the pool: whole blocks only.
        if (current_.room < blockSize) grow();
        if (!thread_.joinable()) {
            // The first full block: the file is a large one. The whole pool
            // is made now and touched once, so memory is the same for every
            // large file.
            while (spare_.size() + 1 < poolBlocks) {
                BlockMemory memory = allocateBlock(blockSize);
                std::memset(memory.get(), 0, blockSize);
                spare_.push_back(std::move(memory));
            }
            thread_ = std::thread([this] { run(); });
        }
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(current_));
        }
        current_ = {};
        wake_.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Block block = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            int err = 0;
            if (error_.load() == 0) {
                lock.unlock();
                err = writeAll(calls_, fd_, file_, block.memory.get(), block.size, block.offset);
                lock.lock();
            }
            if (err != 0 && error_.load() == 0) error_.store(err);
            spare_.push_back(std::move(block.memory));
            busy_ = false;
            returned_.notify_all();
            if (queue_.empty()) drained_.notify_all();
        }
    }

    void rethrow() {
        if (const int err = error_.load()) throw PlatformFailure("Cannot write", file_.string(), err);
    }

    SystemCalls& calls_;
    const int fd_;
    const std::filesystem::path file_;
    Block current_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable returned_;
    std::condition_variable drained_;
    std::deque<Block> queue_;
    std::vector<BlockMemory> spare_;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<int> error_ = 0;
    std::thread thread_;
};

}  // namespace kova
