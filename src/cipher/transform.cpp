#include "cipher/transform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cipher/byte_map.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "table/translation_table.h"

namespace kova {

namespace {

constexpr int sourceFile = 1;
constexpr int targetFile = 2;

// The body moves in blocks of this size, read at offsets that are multiples
// of it, so the kernel copies whole pages.
constexpr std::int64_t blockSize = std::int64_t{1} << 20;
// Below this a body is done on the calling thread: threads would cost more
// than they hide.
constexpr std::int64_t threadedFrom = std::int64_t{256} << 10;

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// What the worker has done, for the calling thread to follow.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t blocksDone = 0;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> stop = false;
};

using Memory = std::unique_ptr<std::uint8_t, FreeDeleter>;

Memory allocateBlock(std::size_t size) {
    Memory memory(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
    if (!memory) throw std::bad_alloc();
    return memory;
}

// The sizes of the reads: the first one ends where the source's next block
// begins (after a header, 20 bytes short), so every later read is aligned.
class BlockPlan {
public:
    BlockPlan(std::int64_t position, std::int64_t length)
        : next_(blockSize - position % blockSize), left_(length) {}
    std::size_t take() {
        const auto size = static_cast<std::size_t>(std::min(next_, left_));
        next_ = blockSize;
        left_ -= static_cast<std::int64_t>(size);
        return size;
    }

private:
    std::int64_t next_;
    std::int64_t left_;
};

void publish(Progress& progress) {
    std::lock_guard lock(progress.mutex);
    ++progress.blocksDone;
}

// A body of at most one block, on the calling thread.
void transformOneBlock(Files& files, int source, int target, const ByteTable& table, std::int64_t length,
                       Progress& progress) {
    const auto size = static_cast<std::size_t>(length);
    const Memory memory = allocateBlock(size);
    files.readBytes(source, {memory.get(), size});
    mapBytes(table, memory.get(), memory.get(), size);
    files.writeBytes(target, {memory.get(), size});
    publish(progress);
}

// Blocks between the reading thread and the mapping one. All of them are
// made, and touched, at the start: memory is the same for every large file.
class BlockRing {
public:
    static constexpr std::size_t blocks = 3;

    BlockRing() {
        for (std::size_t i = 0; i < blocks; ++i) {
            memory_[i] = allocateBlock(blockSize);
            std::memset(memory_[i].get(), 0, blockSize);
            empty_.push_back(memory_[i].get());
        }
    }

    struct Filled {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };

    // The reader's side. False once the ring is closed.
    bool takeEmpty(std::uint8_t*& data) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !empty_.empty(); });
        if (closed_) return false;
        data = empty_.back();
        empty_.pop_back();
        return true;
    }
    void putFilled(Filled block) {
        {
            std::lock_guard lock(mutex_);
            filled_.push_back(block);
        }
        changed_.notify_all();
    }
    void readerFinished(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            readerDone_ = true;
            readerError_ = error;
        }
        changed_.notify_all();
    }

    // The mapper's side: the next block in order; empty at the end. Throws
    // what the reader met.
    Filled takeFilled() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return readerDone_ || !filled_.empty(); });
        if (!filled_.empty()) {
            const Filled block = filled_.front();
            filled_.pop_front();
            return block;
        }
        if (readerError_) std::rethrow_exception(readerError_);
        return {};
    }
    void putEmpty(std::uint8_t* data) {
        {
            std::lock_guard lock(mutex_);
            empty_.push_back(data);
        }
        changed_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::array<Memory, blocks> memory_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t*> empty_;
    std::deque<Filled> filled_;
    bool readerDone_ = false;
    bool closed_ = false;
    std::exception_ptr readerError_;
};

// Three stages, each on its own core: one thread reads, this one maps and
// hands on, and the file layer's thread writes. Reading and writing are the
// kernel's copies; the mapping hides behind them.
void transformBlocks(Files& files, int source, int target, const ByteTable& table, std::int64_t length,
                     Progress& progress) {
    BlockRing ring;
    BlockPlan plan(files.filePosition(source), length);
    std::thread reader([&] {
        try {
            for (std::size_t size = plan.take(); size > 0; size = plan.take()) {
                std::uint8_t* data;
                if (!ring.takeEmpty(data)) break;
                files.readBytes(source, {data, size});
                ring.putFilled({data, size});
            }
            ring.readerFinished(nullptr);
        } catch (...) {
            ring.readerFinished(std::current_exception());
        }
    });
    struct Join {
        BlockRing& ring;
        std::thread& reader;
        ~Join() {
            ring.close();
            reader.join();
        }
    } join{ring, reader};

    while (!progress.stop.load(std::memory_order_relaxed)) {
        const BlockRing::Filled block = ring.takeFilled();
        if (block.size == 0) break;
        mapBytes(table, block.data, block.data, block.size);
        files.writeBytes(target, {block.data, block.size});
        ring.putEmpty(block.data);
        publish(progress);
    }
}

// The chunks whose work is complete once done of length bytes are.
std::int64_t chunksDone(std::int64_t done, std::int64_t length) {
    return done >= length ? (length + chunkSize - 1) / chunkSize : done / chunkSize;
}

// Stops and joins the worker however the calling thread leaves.
class Worker {
public:
    Worker(Progress& progress, std::function<void()> work) : progress_(progress) {
        thread_ = std::thread([this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                std::lock_guard lock(progress_.mutex);
                progress_.error = std::current_exception();
            }
            {
                std::lock_guard lock(progress_.mutex);
                progress_.finished = true;
            }
            progress_.changed.notify_one();
        });
    }
    ~Worker() {
        if (thread_.joinable()) {
            progress_.stop = true;
            thread_.join();
        }
    }
    void join() { thread_.join(); }

private:
    Progress& progress_;
    std::thread thread_;
};

// Closes the files of a run on every path; an unfinished target goes.
class RunFiles {
public:
    RunFiles(Files& files, std::string_view targetSpec, bool privateTarget, unsigned newMode = 0666)
        : files_(files), targetSpec_(targetSpec), privateTarget_(privateTarget), newMode_(newMode) {}
    ~RunFiles() {
        try {
            files_.closeFile(sourceFile);
        } catch (...) {
        }
        if (targetOpen_) {
            try {
                files_.closeFile(targetFile);  // discards a replacement
                if (privateTarget_) files_.deleteFile(targetSpec_);
            } catch (...) {
            }
        }
    }
    void openTarget() {
        if (privateTarget_)
            files_.openNewPrivate(targetSpec_, targetFile);
        else
            files_.openReplacement(targetSpec_, targetFile, newMode_);
        targetOpen_ = true;
    }
    void finish(bool sync) {
        files_.closeFile(sourceFile);
        files_.commitFile(targetFile, sync);
        targetOpen_ = false;
    }

private:
    Files& files_;
    std::string targetSpec_;
    bool privateTarget_;
    unsigned newMode_;
    bool targetOpen_ = false;
};

}  // namespace

std::int64_t progressSteps(std::int64_t bodyLength) {
    return (std::max<std::int64_t>(bodyLength, 0) + chunkSize - 1) / chunkSize + 1;
}

void transformBody(Files& files, int source, int target, const std::array<std::int16_t, 256>& table,
                   const std::function<void()>& progressStep, const std::function<void()>& keepAlive) {
    const std::int64_t length =
        std::max<std::int64_t>(files.fileLength(source) - files.filePosition(source), 0);
    const ByteTable bytes = byteTableFrom(table);
    const std::int64_t steps = progressSteps(length);
    std::int64_t stepsRun = 0;
    auto stepUpTo = [&](std::int64_t count) {
        if (!progressStep) return;
        for (; stepsRun < count; ++stepsRun) progressStep();
    };

    Progress progress;
    if (length < threadedFrom) {
        if (length > 0) transformOneBlock(files, source, target, bytes, length, progress);
        if (keepAlive) keepAlive();
        stepUpTo(steps);
        return;
    }

    // The worker reads, maps and writes; this thread runs the steps, which
    // may draw, while the kernel copies. From here on only the worker
    // touches the files.
    const std::int64_t firstBlock = blockSize - files.filePosition(source) % blockSize;
    Worker worker(progress, [&] { transformBlocks(files, source, target, bytes, length, progress); });
    std::int64_t blocksSeen = 0;
    for (;;) {
        std::int64_t blocks;
        bool finished;
        {
            std::unique_lock lock(progress.mutex);
            // Woken by its own timer, not by the worker: a wake-up from the
            // worker would draw this thread onto the worker's core.
            progress.changed.wait_for(lock, std::chrono::microseconds(500),
                                      [&] { return progress.finished || progress.blocksDone > blocksSeen; });
            blocks = progress.blocksDone;
            finished = progress.finished;
        }
        // Block by block: its chunks' steps, then one keepAlive.
        for (; blocksSeen < blocks; ++blocksSeen) {
            stepUpTo(chunksDone(std::min(firstBlock + blocksSeen * blockSize, length), length));
            if (keepAlive) keepAlive();
        }
        if (finished) break;
    }
    worker.join();
    if (progress.error) std::rethrow_exception(progress.error);
    stepUpTo(steps);
}

void encryptFile(Files& files, std::string_view sourceSpec, std::string_view targetSpec,
                 const TranslationTable& table, const std::string& currentHeader,
                 const CipherOptions& options) {
    RunFiles run(files, targetSpec, false);
    files.openForReading(sourceSpec, sourceFile);
    run.openTarget();
    writeFileHeader(files, targetFile, currentHeader);
    transformBody(files, sourceFile, targetFile, table.encodeTable, options.progressStep, options.keepAlive);
    run.finish(options.syncTarget);
}

HeaderCheck decryptFile(Files& files, std::string_view sourceSpec, std::string_view targetSpec,
                        const TranslationTable& table, const std::string& currentHeader,
                        const CipherOptions& options) {
    // Plaintext is the user's alone from its first byte.
    RunFiles run(files, targetSpec, options.privateTarget, Files::privateMode);
    files.openForReading(sourceSpec, sourceFile);
    const HeaderCheck check = checkFileHeader(readFileHeader(files, sourceFile), currentHeader);
    if (check != HeaderCheck::headerAccepted) return check;
    run.openTarget();
    transformBody(files, sourceFile, targetFile, table.decodeTable, options.progressStep, options.keepAlive);
    run.finish(options.syncTarget);
    return check;
}

}  // namespace kova
