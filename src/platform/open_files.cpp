#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"

namespace kova {

namespace {

using Call = FaultInjector::Call;

// Writes are gathered into blocks aligned to the file's own offsets, so the
// kernel always copies whole pages; a full block goes to a write-behind
// thread while the caller fills the next one.
constexpr std::size_t blockSize = std::size_t{1} << 20;
constexpr std::size_t poolBlocks = 4;
constexpr std::size_t readBufferSize = std::size_t{64} << 10;
constexpr std::size_t pageSize = 4096;

// Every system call first asks the injector; calls from the write-behind
// thread and the caller's thread are serialised so an injector need not be
// thread-safe.
class Hooks {
public:
    void set(FaultInjector* injector) {
        std::lock_guard lock(mutex_);
        injector_ = injector;
    }
    int before(Call call, const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
        return injector_ ? injector_->before(call, file) : 0;
    }
    FaultInjector* injector() {
        std::lock_guard lock(mutex_);
        return injector_;
    }

private:
    std::mutex mutex_;
    FaultInjector* injector_ = nullptr;
};

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int err) {
    throw PlatformFailure(describeError(what, file.string(), err));
}

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using BlockMemory = std::unique_ptr<std::uint8_t, FreeDeleter>;

BlockMemory allocateBlock(std::size_t size) {
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(pageSize, size));
    if (!memory) throw std::bad_alloc();
    return BlockMemory(memory);
}

int openHooked(Hooks& hooks, const std::filesystem::path& file, int flags, mode_t mode) {
    if (const int err = hooks.before(Call::open, file)) fail("Cannot open", file, err);
    int fd;
    do {
        fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("Cannot open", file, errno);
    return fd;
}

// Closes without reporting; for paths that already have an error to report.
void closeQuietly(Hooks& hooks, int fd, const std::filesystem::path& file) {
    hooks.before(Call::close, file);
    ::close(fd);
}

void removeQuietly(Hooks& hooks, const std::filesystem::path& file) {
    if (hooks.before(Call::remove, file) == 0) ::unlink(file.c_str());
}

// Writes everything or returns the errno of the call that failed.
int writeAll(Hooks& hooks, int fd, const std::filesystem::path& file, const std::uint8_t* data,
             std::size_t size, std::int64_t offset) {
    while (size > 0) {
        if (const int err = hooks.before(Call::write, file)) return err;
        const ssize_t done = ::pwrite(fd, data, size, offset);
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

// Reads up to size bytes; fewer only at the end of the file.
std::size_t readUpTo(Hooks& hooks, int fd, const std::filesystem::path& file, std::uint8_t* data,
                     std::size_t size, std::int64_t offset) {
    std::size_t total = 0;
    while (total < size) {
        if (const int err = hooks.before(Call::read, file)) fail("Cannot read", file, err);
        const ssize_t done =
            ::pread(fd, data + total, size - total, offset + static_cast<std::int64_t>(total));
        if (done < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read", file, errno);
        }
        if (done == 0) break;
        total += static_cast<std::size_t>(done);
    }
    return total;
}

// The write side of one open file: the block being filled, the blocks
// waiting for the kernel, and the thread that hands them over.
class WriteBehind {
public:
    WriteBehind(Hooks& hooks, int fd, const std::filesystem::path& file)
        : hooks_(hooks), fd_(fd), file_(file) {}
    ~WriteBehind() { discard(); }

    // Appends at offset; a gap or a jump back starts a new block.
    void write(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
        rethrow();
        if (current_.memory && offset != current_.offset + static_cast<std::int64_t>(current_.size)) submit();
        while (size > 0) {
            if (!current_.memory) start(offset);
            const std::size_t n = std::min(size, current_.capacity - current_.size);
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
                    writeAll(hooks_, fd_, file_, current_.memory.get(), current_.size, current_.offset);
                current_.size = 0;
                current_.offset = 0;
                if (err) fail("Cannot write", file_, err);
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
    };

    void start(std::int64_t offset) {
        current_.offset = offset;
        current_.size = 0;
        // Blocks end on multiples of the block size, whatever the first
        // offset, so every later block is page-aligned in the file.
        current_.capacity =
            blockSize - static_cast<std::size_t>(offset % static_cast<std::int64_t>(blockSize));
        current_.memory = takeSpare();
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
        if (!block.memory) return;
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
                err = writeAll(hooks_, fd_, file_, block.memory.get(), block.size, block.offset);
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
        if (const int err = error_.load()) fail("Cannot write", file_, err);
    }

    Hooks& hooks_;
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

struct OpenFile {
    int fd = -1;
    std::filesystem::path file;       // the name errors report
    std::filesystem::path temporary;  // a replacement's file until commit
    bool writable = false;
    std::int64_t position = 0;
    std::int64_t length = 0;  // including bytes not yet handed to the kernel

    BlockMemory readBuffer;
    std::int64_t readOffset = 0;
    std::size_t readSize = 0;

    std::unique_ptr<WriteBehind> writer;
};

std::filesystem::path temporaryBeside(const std::filesystem::path& target, std::uint64_t tag) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(tag));
    return target.parent_path() / ("." + target.filename().string() + suffix);
}

std::uint64_t randomTag() {
    std::uint64_t tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != sizeof tag) {
        tag = static_cast<std::uint64_t>(::getpid()) << 32 ^
              static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return tag;
}

}  // namespace

struct OpenFiles::Impl {
    Hooks hooks;
    std::array<OpenFile, 2> files;

    OpenFile& slot(int number) {
        if (number < 1 || number > static_cast<int>(files.size()))
            throw std::invalid_argument("file number " + std::to_string(number));
        return files[static_cast<std::size_t>(number - 1)];
    }

    OpenFile& openSlot(int number) {
        OpenFile& f = slot(number);
        if (f.fd < 0) throw std::logic_error("file " + std::to_string(number) + " is not open");
        return f;
    }

    // Takes an opened descriptor; refuses anything but a regular file.
    void adopt(int number, int fd, const std::filesystem::path& file, const std::filesystem::path& temporary,
               bool writable) {
        struct stat info {};
        const bool known = ::fstat(fd, &info) == 0;
        if (!known || !S_ISREG(info.st_mode)) {
            const int err = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            closeQuietly(hooks, fd, file);
            if (!temporary.empty()) removeQuietly(hooks, temporary);
            fail("Cannot open", file, err);
        }
        // Opened without blocking so a FIFO cannot hang the program; files
        // never block anyway.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        OpenFile& f = slot(number);
        f.fd = fd;
        f.file = file;
        f.temporary = temporary;
        f.writable = writable;
        f.position = 0;
        f.length = info.st_size;
        f.readSize = 0;
        if (writable) f.writer = std::make_unique<WriteBehind>(hooks, fd, file);
    }

    void open(int number, const std::filesystem::path& file, int flags, mode_t mode, bool writable) {
        close(number);
        const int fd = openHooked(hooks, file, flags | O_NONBLOCK, mode);
        adopt(number, fd, file, {}, writable);
    }

    void openReplacement(int number, const std::filesystem::path& file) {
        close(number);
        // The new file takes the old one's permissions, since it takes its
        // place.
        struct stat old {};
        const bool replacing = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
        for (;;) {
            const auto temporary = temporaryBeside(file, randomTag());
            if (const int err = hooks.before(Call::open, temporary)) fail("Cannot create", file, err);
            const int fd =
                ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST || errno == EINTR) continue;
                fail("Cannot create", file, errno);
            }
            if (replacing) ::fchmod(fd, old.st_mode & 07777);
            adopt(number, fd, file, temporary, true);
            return;
        }
    }

    // Hands every buffered byte to the kernel.
    void flush(OpenFile& f) {
        if (f.writer) f.writer->flush();
    }

    // Closes, reporting the first error; a replacement not committed is
    // removed. The slot is free afterwards whatever happens.
    void close(int number) {
        OpenFile& f = slot(number);
        if (f.fd < 0) return;
        const bool discard = !f.temporary.empty();
        int err = 0;
        const char* what = "Cannot write";
        if (discard) {
            f.writer.reset();
        } else {
            try {
                flush(f);
            } catch (...) {
                release(f);
                throw;
            }
        }
        if (const int hooked = hooks.before(Call::close, f.file)) {
            err = hooked;
        } else if (::close(f.fd) != 0 && errno != EINTR) {
            err = errno;
        }
        if (err != 0) what = "Cannot close";
        f.fd = -1;
        if (discard) removeQuietly(hooks, f.temporary);
        const auto file = f.file;
        release(f);
        // A failed close of a discarded file loses nothing.
        if (err != 0 && !discard) fail(what, file, err);
    }

    // Frees the slot after an error has been reported.
    void release(OpenFile& f) {
        if (f.writer) f.writer->discard();
        f.writer.reset();
        if (f.fd >= 0) closeQuietly(hooks, f.fd, f.file);
        if (!f.temporary.empty()) removeQuietly(hooks, f.temporary);
        f = OpenFile{};
    }

    void commit(int number, bool sync) {
        OpenFile& f = openSlot(number);
        try {
            flush(f);
            if (sync) {
                if (const int err = hooks.before(Call::sync, f.file)) fail("Cannot write", f.file, err);
                if (::fsync(f.fd) != 0) fail("Cannot write", f.file, errno);
            }
            // Closed before the rename: a close that reports a late write
            // error must not have replaced the old file yet.
            f.writer.reset();
            const int fd = f.fd;
            f.fd = -1;
            if (const int err = hooks.before(Call::close, f.file)) fail("Cannot close", f.file, err);
            if (::close(fd) != 0 && errno != EINTR) fail("Cannot close", f.file, errno);
            if (!f.temporary.empty()) {
                if (const int err = hooks.before(Call::rename, f.file)) fail("Cannot replace", f.file, err);
                if (::rename(f.temporary.c_str(), f.file.c_str()) != 0) fail("Cannot replace", f.file, errno);
                f.temporary.clear();
                if (sync) syncDirectory(f.file);
            }
        } catch (...) {
            release(f);
            throw;
        }
        f = OpenFile{};
    }

    void syncDirectory(const std::filesystem::path& file) {
        auto directory = file.parent_path();
        if (directory.empty()) directory = ".";
        const int fd = openHooked(hooks, directory, O_RDONLY | O_DIRECTORY, 0);
        int err = hooks.before(Call::sync, directory);
        if (err == 0 && ::fsync(fd) != 0) err = errno;
        ::close(fd);
        if (err != 0) fail("Cannot write", directory, err);
    }

    void read(int number, std::span<std::uint8_t> buffer) {
        OpenFile& f = openSlot(number);
        // Bytes still on their way out must be readable.
        if (f.writer && !f.writer->idle()) flush(f);
        std::uint8_t* out = buffer.data();
        std::size_t wanted = buffer.size();
        std::int64_t at = f.position;
        while (wanted > 0) {
            if (at >= f.length) {
                // Past the end every byte reads as 0.
                std::memset(out, 0, wanted);
                break;
            }
            if (f.readSize > 0 && at >= f.readOffset &&
                at < f.readOffset + static_cast<std::int64_t>(f.readSize)) {
                const auto from = static_cast<std::size_t>(at - f.readOffset);
                const std::size_t n = std::min(wanted, f.readSize - from);
                std::memcpy(out, f.readBuffer.get() + from, n);
                out += n;
                wanted -= n;
                at += static_cast<std::int64_t>(n);
                continue;
            }
            if (wanted >= readBufferSize) {
                // A hole reads as zeros without the kernel filling pages for
                // it, so a sparse file is read at the speed of memset.
                const off_t data = ::lseek(f.fd, at, SEEK_DATA);
                const std::int64_t zeros = data < 0 ? (errno == ENXIO ? f.length - at : 0) : data - at;
                if (zeros > 0) {
                    const auto n = static_cast<std::size_t>(
                        std::min<std::int64_t>(zeros, static_cast<std::int64_t>(wanted)));
                    std::memset(out, 0, n);
                    out += n;
                    wanted -= n;
                    at += static_cast<std::int64_t>(n);
                    continue;
                }
                // Large reads go straight into the caller's memory.
                const std::size_t got = readUpTo(hooks, f.fd, f.file, out, wanted, at);
                if (got < wanted) std::memset(out + got, 0, wanted - got);
                f.length = std::max(f.length, at + static_cast<std::int64_t>(got));
                break;
            }
            if (!f.readBuffer) f.readBuffer = allocateBlock(readBufferSize);
            f.readOffset = at;
            f.readSize = readUpTo(hooks, f.fd, f.file, f.readBuffer.get(), readBufferSize, at);
            if (f.readSize == 0) f.length = at;  // the file shrank under us
        }
        f.position += static_cast<std::int64_t>(buffer.size());
    }

    void write(int number, std::span<const std::uint8_t> bytes) {
        OpenFile& f = openSlot(number);
        if (!f.writable) fail("Cannot write", f.file, EBADF);
        if (bytes.empty()) return;
        f.readSize = 0;
        f.writer->write(f.position, bytes.data(), bytes.size());
        f.position += static_cast<std::int64_t>(bytes.size());
        f.length = std::max(f.length, f.position);
    }
};

OpenFiles::OpenFiles() : impl_(std::make_unique<Impl>()) {}

OpenFiles::~OpenFiles() {
    for (int number = 1; number <= 2; ++number) {
        try {
            impl_->close(number);
        } catch (...) {
            // Nothing can report it now; the slot is released.
        }
    }
}

void OpenFiles::openBinary(const std::filesystem::path& file, int number) {
    impl_->open(number, file, O_RDWR | O_CREAT, 0666, true);
}
void OpenFiles::openForReading(const std::filesystem::path& file, int number) {
    impl_->open(number, file, O_RDONLY, 0, false);
}
void OpenFiles::openReplacement(const std::filesystem::path& file, int number) {
    impl_->openReplacement(number, file);
}
void OpenFiles::openNewPrivate(const std::filesystem::path& file, int number) {
    impl_->open(number, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, true);
}
void OpenFiles::readBytes(int number, std::span<std::uint8_t> buffer) { impl_->read(number, buffer); }
void OpenFiles::writeBytes(int number, std::span<const std::uint8_t> bytes) { impl_->write(number, bytes); }
std::int64_t OpenFiles::fileLength(int number) { return impl_->openSlot(number).length; }
std::int64_t OpenFiles::filePosition(int number) { return impl_->openSlot(number).position; }
Files::Descriptor OpenFiles::descriptor(int number) {
    OpenFile& f = impl_->openSlot(number);
    impl_->flush(f);
    return {f.fd, f.position, f.length, f.file, impl_->hooks.injector()};
}
void OpenFiles::setPosition(int number, std::int64_t position) {
    OpenFile& f = impl_->openSlot(number);
    f.position = position;
    f.length = std::max(f.length, position);
    f.readSize = 0;  // the buffer may hold what was written since
}
void OpenFiles::commitFile(int number, bool sync) { impl_->commit(number, sync); }
void OpenFiles::closeFile(int number) { impl_->close(number); }

void OpenFiles::deleteFile(const std::filesystem::path& file) {
    if (const int err = impl_->hooks.before(Call::remove, file)) fail("Cannot delete", file, err);
    if (::unlink(file.c_str()) != 0) fail("Cannot delete", file, errno);
}

void OpenFiles::setFaultInjector(FaultInjector* injector) { impl_->hooks.set(injector); }

}  // namespace kova
