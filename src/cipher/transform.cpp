// SPDX-License-Identifier: Apache-2.0
#include "cipher/transform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "cipher/byte_map.h"
#include "cipher/cipher_run.h"
#include "cipher/slot_streams.h"
#include "files/files.h"
#include "table/translation_table.h"

namespace kova {

namespace {

// The body moves in blocks of this size: each system call moves a lot, and
// the workers seldom meet at the shared counter.
constexpr std::int64_t blockSize = std::int64_t{1} << 20;
// A body of one block moves in pieces of this size, which stay in the
// core's cache from the read to the write, and so need little memory. So do
// a worker's blocks on a disk's file system: a write of a whole aligned
// block there makes the kernel set up (and clear) large page-cache folios
// while the other worker spins on the file's lock, so a decrypt, whose
// body starts aligned, cost twice the CPU time of an encrypt. On tmpfs
// whole blocks are cheapest: smaller calls cost more than they save.
// There the copy is the whole work and one writer keeps pace with cat: a
// second one only spins on the file's lock, at twice the CPU time.
constexpr std::int64_t smallPiece = std::int64_t{128} << 10;
constexpr std::int64_t pageSize = 4096;
constexpr int mostWorkers = 4;
// How long the calling thread sleeps between looks at the workers. Woken by
// its own timer, not by them: a wake-up from a worker would draw this thread
// onto the worker's core.
constexpr auto lookInterval = std::chrono::microseconds(500);

// Memory for one block, not cleared: every byte is read before it is used.
std::unique_ptr<std::uint8_t[]> blockMemory(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

// One body's blocks, shared by its workers.
struct BodyWork {
    BodyWork(ReadFile& from, std::int64_t fromOffset, WriteFile& to, std::int64_t toOffset,
             std::int64_t bytes, const ByteTable& map)
        : source(from),
          sourceOffset(fromOffset),
          target(to),
          targetOffset(toOffset),
          length(bytes),
          table(map),
          lead(toOffset % pageSize),
          blocks(bytes == 0 ? 0 : (bytes + lead + blockSize - 1) / blockSize) {}

    ReadFile& source;
    std::int64_t sourceOffset;
    WriteFile& target;
    std::int64_t targetOffset;
    std::int64_t length;
    const ByteTable& table;
    // Blocks and pieces are cut where the target's pages begin: a write
    // that begins or ends inside a page costs the kernel more, and an
    // encrypted body starts 20 bytes into its file. The first block is
    // short by this much.
    std::int64_t lead;
    std::int64_t blocks;
    std::atomic<std::int64_t> nextBlock = 0;
    std::atomic<std::int64_t> bytesDone = 0;
    std::atomic<bool> stop = false;
    std::atomic<int> running = 0;
    std::int64_t workerPiece = smallPiece;
    std::mutex errorMutex;
    std::exception_ptr error;

    // Reads, maps and writes block k, piece by piece, with memory, which
    // holds a piece.
    void doBlock(std::int64_t k, std::uint8_t* memory, std::int64_t pieceSize) {
        const std::int64_t start = std::max<std::int64_t>(k * blockSize - lead, 0);
        const std::int64_t end = std::min((k + 1) * blockSize - lead, length);
        for (std::int64_t at = start; at < end;) {
            const std::int64_t next = std::min(((at + lead) / pieceSize + 1) * pieceSize - lead, end);
            const auto size = static_cast<std::size_t>(next - at);
            raiseIf(source.readExactly(sourceOffset + at, {memory, size}));
            mapBytes(table, memory, memory, size);
            raiseIf(target.writeAt(targetOffset + at, {memory, size}));
            at = next;
        }
        bytesDone.fetch_add(end - start, std::memory_order_release);
    }

    void work() {
        try {
            const auto memory = blockMemory(static_cast<std::size_t>(std::min(workerPiece, length)));
            while (!stop.load(std::memory_order_relaxed)) {
                const std::int64_t k = nextBlock.fetch_add(1, std::memory_order_relaxed);
                if (k >= blocks) break;
                doBlock(k, memory.get(), workerPiece);
            }
        } catch (...) {
            std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
            stop = true;
        }
        running.fetch_sub(1, std::memory_order_release);
    }
};

// The workers hold no signals: the process's handlers and the waits they
// end stay on the calling thread. Faults of the code itself stay deliverable.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigfillset(&held);
        for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// Stops and joins the workers however the calling thread leaves.
class Workers {
public:
    Workers(BodyWork& work, int count) : work_(work) {
        const SignalsHeld held;
        work_.running = count;
        threads_.reserve(static_cast<std::size_t>(count));
        try {
            for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work_.work(); });
        } catch (const std::system_error&) {
            // A task limit: the threads there are do all the blocks.
            work_.running -= count - static_cast<int>(threads_.size());
        }
    }
    std::size_t started() const { return threads_.size(); }
    ~Workers() { stopAndJoin(); }
    void stopAndJoin() {
        work_.stop = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    void join() {
        for (auto& thread : threads_) thread.join();
    }

private:
    BodyWork& work_;
    std::vector<std::thread> threads_;
};

// The chunks whose work is complete once done of length bytes are.
std::int64_t chunksDone(std::int64_t done, std::int64_t length) {
    return done >= length ? (length + chunkSize - 1) / chunkSize : done / chunkSize;
}

// Closes the files of a run on every path; an unfinished target goes.
class RunFiles {
public:
    RunFiles(Files& files, const Location& target, TargetPolicy policy, unsigned newMode)
        : files_(files),
          target_(target),
          policy_(policy),
          privateTarget_(privateTarget(policy)),
          newMode_(newMode) {}
    ~RunFiles() {
        try {
            files_.closeFile(sourceFileNumber);
        } catch (...) {
        }
        if (!targetOpen_) return;
        try {
            files_.closeFile(targetFileNumber);  // discards a replacement
        } catch (...) {
        }
        // A private target has its name from the start: it goes, even when
        // closing it failed; only the file made here, never what took its
        // name since.
        if (!privateTarget_ || !made_) return;
        try {
            files_.deleteMadeFile(target_, *made_);
        } catch (...) {
        }
    }
    void openTarget() {
        files_.openTarget(target_, targetFileNumber, policy_, newMode_);
        targetOpen_ = true;
        if (privateTarget_) made_ = files_.fileIdentity(targetFileNumber);
    }
    void finish(bool sync) {
        files_.closeFile(sourceFileNumber);
        files_.commitFile(targetFileNumber, sync);
        targetOpen_ = false;
    }
    std::optional<FileIdentity> made() const { return made_; }

private:
    Files& files_;
    Location target_;
    TargetPolicy policy_;
    bool privateTarget_;
    unsigned newMode_;
    bool targetOpen_ = false;
    std::optional<FileIdentity> made_;
};

Location resolved(const Files& files, std::string_view spec) {
    if (auto where = files.locate(spec)) return *where;
    throw PlatformFailure("Cannot open", std::string(spec), ENOENT);
}

}  // namespace

std::int64_t progressSteps(std::int64_t bodyLength) {
    return (std::max<std::int64_t>(bodyLength, 0) + chunkSize - 1) / chunkSize + 1;
}

int bodyWorkers(std::int64_t length) {
    const std::int64_t blocks = (std::max<std::int64_t>(length, 0) + blockSize - 1) / blockSize;
    if (blocks <= 1) return 0;
    // Two workers keep the kernel copying at all times and reach the speed
    // of cat; more cost CPU time in the kernel's locks for little speed. A
    // large machine gets one more per eight cores, against other load.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int wanted = std::clamp(cores / 8, 2, mostWorkers);
    return static_cast<int>(std::min<std::int64_t>(blocks, wanted));
}

void mapFileBody(ReadFile& source, std::int64_t from, WriteFile& target, std::int64_t to, std::int64_t length,
                 const ByteTable& table, const std::function<void(std::int64_t)>& progress) {
    length = std::max<std::int64_t>(length, 0);
    BodyWork work(source, from, target, to, length, table);
    const int workers = bodyWorkers(length);
    std::optional<Workers> threads;
    if (workers > 0) {
        const bool memory = target.inMemory();
        work.workerPiece = memory ? blockSize : smallPiece;
        threads.emplace(work, memory ? 1 : workers);
    }
    if (!threads || threads->started() == 0) {
        threads.reset();
        const auto memory =
            blockMemory(static_cast<std::size_t>(std::min(smallPiece, std::max<std::int64_t>(length, 1))));
        for (std::int64_t k = 0; k < work.blocks; ++k) {
            work.doBlock(k, memory.get(), smallPiece);
            if (progress && k + 1 < work.blocks) progress(work.bytesDone.load());
        }
    } else {
        std::int64_t seen = -1;
        while (work.running.load(std::memory_order_acquire) > 0) {
            std::this_thread::sleep_for(lookInterval);
            const std::int64_t done = work.bytesDone.load(std::memory_order_acquire);
            if (progress && done != seen) progress(done);
            seen = done;
        }
        threads->join();
        if (work.error) std::rethrow_exception(work.error);
    }
    // A writer that appended meanwhile has changed what was read.
    raiseIf(source.notLongerThan(from + length));
    if (progress) progress(length);
}

namespace {

// File 2 of a run; its commit closes the source and names the target.
class WindowSink final : public SlotSink {
public:
    WindowSink(Files& files, std::function<void()> commit)
        : SlotSink(files.slots(), targetFileNumber), commit_(std::move(commit)) {}
    void commit() override { commit_(); }

private:
    std::function<void()> commit_;
};

// The window's progress from the bytes done: a step per chunk of the body
// and, block by block, a keepAlive after the block's steps (an empty body
// gets one too); the last step after the last chunk.
class WindowProgress {
public:
    WindowProgress(std::optional<std::int64_t> length, const CipherOptions& options)
        : length_(length), options_(options) {}
    void operator()(std::int64_t done) {
        const std::int64_t blocks =
            std::max<std::int64_t>((done + blockSize - 1) / blockSize, length_ == std::int64_t{0});
        for (; blocksSeen_ < blocks; ++blocksSeen_) {
            stepUpTo(std::min((blocksSeen_ + 1) * blockSize, done));
            if (options_.keepAlive) options_.keepAlive();
        }
        done_ = done;
    }
    // The chunk the body ended in, then the one after the last chunk.
    void finish() {
        stepUpTo(done_, true);
        if (options_.progressStep) options_.progressStep();
    }

private:
    void stepUpTo(std::int64_t done, bool ended = false) {
        if (!options_.progressStep) return;
        const std::int64_t count = length_ ? chunksDone(done, *length_)
                                           : (ended ? (done + chunkSize - 1) / chunkSize : done / chunkSize);
        for (; stepsRun_ < count; ++stepsRun_) options_.progressStep();
    }

    std::optional<std::int64_t> length_;
    const CipherOptions& options_;
    std::int64_t blocksSeen_ = 0;
    std::int64_t stepsRun_ = 0;
    std::int64_t done_ = 0;
};

}  // namespace

RunEnd encryptFile(Files& files, std::string_view sourceSpec, std::string_view targetSpec,
                   const TranslationTable& table, const std::string& currentHeader,
                   const CipherOptions& options) {
    const Location source = resolved(files, sourceSpec);
    return encryptFile(files, source, linkEntry(resolved(files, targetSpec)), table, currentHeader, options);
}

RunEnd encryptFile(Files& files, const Location& source, const Location& target,
                   const TranslationTable& table, const std::string& currentHeader,
                   const CipherOptions& options) {
    RunFiles run(files, target, options.target, 0666);
    files.openForReading(source, sourceFileNumber);
    run.openTarget();
    SlotSource from(files.slots(), sourceFileNumber);
    WindowProgress progress(from.remaining(), options);
    WindowSink to(files, [&] {
        progress.finish();
        run.finish(options.syncTarget);
    });
    return encryptRun(from, to, currentHeader, byteTableFrom(table.encodeTable), std::ref(progress),
                      options.sourceEnd);
}

HeaderCheck decryptFile(Files& files, std::string_view sourceSpec, std::string_view targetSpec,
                        const TranslationTable& table, const std::string& currentHeader,
                        const CipherOptions& options) {
    const Location source = resolved(files, sourceSpec);
    return decryptFile(files, source, linkEntry(resolved(files, targetSpec)), table, currentHeader, options);
}

HeaderCheck decryptFile(Files& files, const Location& source, const Location& target,
                        const TranslationTable& table, const std::string& currentHeader,
                        const CipherOptions& options) {
    // Plaintext is the user's alone from its first byte.
    RunFiles run(files, target, options.target, Files::privateMode);
    files.openForReading(source, sourceFileNumber);
    SlotSource from(files.slots(), sourceFileNumber);
    const ByteTable decode = byteTableFrom(table.decodeTable);
    HeaderCheck check = HeaderCheck::headerAccepted;
    std::optional<WindowProgress> progress;
    std::optional<WindowSink> to;
    const auto tableOf = [&](std::string_view header) {
        check = checkFileHeader(header, currentHeader);
        return check == HeaderCheck::headerAccepted ? &decode : nullptr;
    };
    const auto openSink = [&]() -> ByteSink& {
        // The entry only, and only what the user agreed to replace: a link
        // there goes itself, not the file it leads to.
        if (options.target == TargetPolicy::privateFileOverOld && target.found &&
            !files.deleteMadeFile(target, *target.found))
            throw NameChanged(target.shown.string() + ": it is no longer the file that was named");
        run.openTarget();
        progress.emplace(from.remaining(), options);
        return to.emplace(files, [&] {
            progress->finish();
            run.finish(options.syncTarget);
        });
    };
    if (!decryptRun(from, tableOf, openSink, [&](std::int64_t done) { (*progress)(done); }).committed)
        return check;
    if (options.madeTarget && run.made()) *options.madeTarget = *run.made();
    return check;
}

}  // namespace kova
