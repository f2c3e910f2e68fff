#include "cipher/transform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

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

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// What the worker has done, for the calling thread to follow.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t bytesDone = 0;
    std::int64_t blocksDone = 0;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> stop = false;
};

void transformBlocks(Files& files, int source, int target, const ByteTable& table, std::int64_t length,
                     Progress& progress) {
    const auto capacity = static_cast<std::size_t>(std::min(length, blockSize) + 4095) / 4096 * 4096;
    std::unique_ptr<std::uint8_t, FreeDeleter> memory(
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, capacity)));
    if (!memory) throw std::bad_alloc();
    std::uint8_t* const buffer = memory.get();
    // The first block ends where the source's next block begins (after a
    // header, 20 bytes short), so every later read is aligned.
    std::int64_t next = blockSize - files.filePosition(source) % blockSize;
    std::int64_t done = 0;
    while (done < length && !progress.stop.load(std::memory_order_relaxed)) {
        const auto size = static_cast<std::size_t>(std::min(next, length - done));
        files.readBytes(source, {buffer, size});
        mapBytes(table, buffer, buffer, size);
        files.writeBytes(target, {buffer, size});
        done += static_cast<std::int64_t>(size);
        next = blockSize;
        {
            std::lock_guard lock(progress.mutex);
            progress.bytesDone = done;
            ++progress.blocksDone;
        }
        progress.changed.notify_one();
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
    RunFiles(Files& files, std::string_view targetSpec, bool privateTarget)
        : files_(files), targetSpec_(targetSpec), privateTarget_(privateTarget) {}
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
            files_.openReplacement(targetSpec_, targetFile);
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
    if (length <= blockSize) {
        // One block: a thread would cost more than it hides.
        if (length > 0) transformBlocks(files, source, target, bytes, length, progress);
        if (keepAlive) keepAlive();
        stepUpTo(steps);
        return;
    }

    // The worker reads, maps and writes; this thread runs the steps, which
    // may draw, while the kernel copies.
    Worker worker(progress, [&] { transformBlocks(files, source, target, bytes, length, progress); });
    std::int64_t blocksSeen = 0;
    for (;;) {
        std::int64_t done;
        std::int64_t blocks;
        bool finished;
        {
            std::unique_lock lock(progress.mutex);
            progress.changed.wait(lock,
                                  [&] { return progress.finished || progress.blocksDone > blocksSeen; });
            done = progress.bytesDone;
            blocks = progress.blocksDone;
            finished = progress.finished;
        }
        stepUpTo(chunksDone(done, length));
        if (blocks > blocksSeen && keepAlive) keepAlive();
        blocksSeen = blocks;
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
    RunFiles run(files, targetSpec, options.privateTarget);
    files.openForReading(sourceSpec, sourceFile);
    const HeaderCheck check = checkFileHeader(readFileHeader(files, sourceFile), currentHeader);
    if (check != HeaderCheck::headerAccepted) return check;
    run.openTarget();
    transformBody(files, sourceFile, targetFile, table.decodeTable, options.progressStep, options.keepAlive);
    run.finish(options.syncTarget);
    return check;
}

}  // namespace kova
