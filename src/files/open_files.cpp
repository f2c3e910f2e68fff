// SPDX-License-Identifier: Apache-2.0
#include "files/open_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "files/abrupt_exit.h"
#include "files/descriptors.h"
#include "files/write_protection.h"

namespace kova {

namespace {

// Writes are gathered into blocks aligned to the file's own offsets, so the
// kernel always copies whole pages; a full block goes to a write-behind
// thread while the caller fills the next one.
constexpr std::size_t blockSize = std::size_t{1} << 20;
constexpr std::size_t poolBlocks = 4;
// A file's first block starts with this much memory and grows to a whole
// block only when it needs to: most files of a batch are small, and a
// page from the heap is reused from one file to the next, where a fresh
// block would be mapped and unmapped for each.
constexpr std::size_t firstRoom = 4096;
constexpr std::size_t readBufferSize = std::size_t{64} << 10;
constexpr std::size_t pageSize = 4096;

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int err) {
    throw PlatformFailure(what, file.string(), err);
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

// Closes without reporting; for paths that already have an error to report.
void closeQuietly(SystemCalls& calls, int fd, const std::filesystem::path& file) { calls.close(file, fd); }

// Writes everything or returns the errno of the call that failed.
int writeAll(SystemCalls& calls, int fd, const std::filesystem::path& file, const std::uint8_t* data,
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

// Reads up to size bytes; fewer only at the end of the file.
std::size_t readUpTo(SystemCalls& calls, int fd, const std::filesystem::path& file, std::uint8_t* data,
                     std::size_t size, std::int64_t offset) {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t done =
            calls.pread(file, fd, data + total, size - total, offset + static_cast<std::int64_t>(total));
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
        if (const int err = error_.load()) fail("Cannot write", file_, err);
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

// Where a file stands on its way to its name. Until it is complete a new
// file has no name (unnamed), or failing that a hidden one beside its
// target; commit gives it its own.
class Naming {
public:
    enum class State { own, unnamed, hidden };

    static Naming unnamedFile(bool mayReplace) { return Naming(State::unnamed, {}, mayReplace); }
    static Naming hiddenFile(std::string hidden, bool mayReplace) {
        return Naming(State::hidden, std::move(hidden), mayReplace);
    }
    Naming() = default;

    State state() const { return state_; }
    bool pending() const { return state_ != State::own; }
    // The hidden name, with State::hidden.
    const std::string& hidden() const { return hidden_; }
    // Whether commit may take a name already there.
    bool mayReplace() const { return mayReplace_; }

    // Goes even when the process cannot unwind, while it lives: a hidden
    // name, or a private file until its owner holds it.
    void guard(std::unique_ptr<RemovedOnAbruptExit> removal) { abruptRemoval_ = std::move(removal); }
    // An unnamed file linked under a hidden name, the guard armed before.
    void hide(std::string hidden, std::unique_ptr<RemovedOnAbruptExit> removal) {
        state_ = State::hidden;
        hidden_ = std::move(hidden);
        abruptRemoval_ = std::move(removal);
    }
    // The file has its own name now, or is gone: nothing hidden is left.
    void settle() {
        state_ = State::own;
        hidden_.clear();
        abruptRemoval_.reset();
    }

private:
    Naming(State state, std::string hidden, bool mayReplace)
        : state_(state), hidden_(std::move(hidden)), mayReplace_(mayReplace) {}

    State state_ = State::own;
    std::string hidden_;
    bool mayReplace_ = false;
    std::unique_ptr<RemovedOnAbruptExit> abruptRemoval_;
};

struct OpenFile {
    int fd = -1;
    std::filesystem::path file;  // the name errors report
    Location where;              // the name the file has or will take
    Naming naming;
    bool writable = false;
    std::int64_t position = 0;
    std::int64_t length = 0;  // including bytes not yet handed to the kernel
    FileIdentity identity;    // the file opened, as it was at the open

    BlockMemory readBuffer;
    std::int64_t readOffset = 0;
    std::size_t readSize = 0;

    std::unique_ptr<WriteBehind> writer;

    // A replacement made owner-only: the old file's group or access list
    // could not be given to it.
    bool narrowed = false;

    // The faces it shows for work by position, made when asked for.
    ReadFile readHandle;
    WriteFile writeHandle;
};

// A file opened for reading, as it was then; kept after it is closed, so
// that a later delete can tell whether the name still holds what was read.
struct ReadRecord {
    Location where;
    struct stat atOpen {};
};

// A hidden name beside a file, of the same short length whatever the
// file's own name, so that a name of 255 bytes can be replaced or deleted.
std::string temporaryName(std::uint64_t tag) {
    char name[32];
    std::snprintf(name, sizeof name, ".kv%012llx.tmp",
                  static_cast<unsigned long long>(tag & 0xFFFFFFFFFFFFull));
    return name;
}

std::uint64_t randomTag() {
    std::uint64_t tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != sizeof tag) {
        tag = static_cast<std::uint64_t>(::getpid()) << 32 ^
              static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return tag;
}

bool sameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A rename that never replaces what holds the new name, where the file
// system can refuse; elsewhere a plain rename (the names used are random).
bool renameWithoutReplacing(SystemCalls& calls, const std::filesystem::path& file, int dir,
                            const std::string& from, const std::string& to) {
    if (calls.renameAt(file, dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    return calls.renameAt(file, dir, from.c_str(), dir, to.c_str()) == 0;
}

constexpr const char* aclName = "system.posix_acl_access";

// Gives the new file the old one's group; false when the user may not.
bool takeGroup(SystemCalls& calls, const std::filesystem::path& file, int fd, const struct stat& old) {
    struct stat now {};
    if (calls.fstat(file, fd, &now) == 0 && now.st_gid == old.st_gid) return true;
    return calls.fchown(file, fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

// The old file's access list as the kernel stores it, through the held
// directory and without following a link; none when it has none.
std::optional<std::string> accessList(SystemCalls& calls, const Location& where) {
    char path[64 + NAME_MAX];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", where.directory->get(), where.name.c_str());
    std::string value(256, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = calls.getXattrNoFollow(where.shown, path, aclName, value.data(), value.size());
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
        value.resize(value.size() * 4);
    }
    return std::nullopt;
}

}  // namespace

mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

struct OpenFiles::Impl {
    explicit Impl(SystemCalls& with) : calls(with) {}
    Impl() : own(std::make_unique<SystemCalls>()), calls(*own) {}
    std::unique_ptr<SystemCalls> own;  // kova's, which has no drive
    SystemCalls& calls;
    std::array<OpenFile, 2> files;
    std::array<std::optional<ReadRecord>, 2> reads;
    std::array<bool, 2> narrowedAtCommit{};
    std::optional<mode_t> umask;  // read once by the owner, else per file

    mode_t newFileMask() { return umask ? *umask : currentUmask(); }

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

    int dir(const Location& where) const { return where.directory->get(); }

    // Takes an opened descriptor; refuses anything but a regular file.
    // nonBlocking: opened as openAt opens, without blocking, which is undone.
    struct stat adopt(int number, int fd, const Location& where, bool writable, bool nonBlocking = true) {
        struct stat info {};
        int err = calls.fstat(where.shown, fd, &info) != 0 ? errno : 0;
        if (err == 0 && !S_ISREG(info.st_mode)) err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        if (err != 0) {
            closeQuietly(calls, fd, where.shown);
            fail("Cannot open", where.shown, err);
        }
        // Opened without blocking so a FIFO cannot hang the program; files
        // never block anyway.
        if (const int flags = nonBlocking ? calls.getFlags(where.shown, fd) : -1; flags >= 0)
            calls.setFlags(where.shown, fd, flags & ~O_NONBLOCK);
        OpenFile& f = slot(number);
        f.fd = fd;
        f.file = where.shown;
        f.where = where;
        f.writable = writable;
        f.position = 0;
        f.length = info.st_size;
        f.identity = identityOf(info);
        f.readSize = 0;
        if (writable) f.writer = std::make_unique<WriteBehind>(calls, fd, where.shown);
        return info;
    }

    int openAt(const Location& where, int flags, mode_t mode, const char* what = "Cannot open") {
        int fd;
        do {
            fd = calls.openAt(where.shown, dir(where), where.name.c_str(),
                              flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) fail(what, where.shown, errno == ELOOP ? ENOENT : errno);
        return fd;
    }

    [[noreturn]] static void failChanged(const Location& where) {
        throw NameChanged(where.shown.string() + ": it is no longer the file that was named");
    }

    void open(int number, const Location& where, int flags, mode_t mode, bool writable) {
        close(number);
        // An existing file is the one the name resolved to, or nothing is
        // opened: a link or another file put there since is not it.
        const bool mustBeFound = where.found && !(flags & O_CREAT);
        int fd;
        try {
            fd = openAt(where, flags, mode);
        } catch (const PlatformFailure&) {
            if (mustBeFound && !stillHoldsOrFail(where, "Cannot open")) failChanged(where);
            throw;
        }
        struct stat info {};
        try {
            info = adopt(number, fd, where, writable);
            if (mustBeFound && identityOf(info) != *where.found) {
                slot(number).writer.reset();
                release(slot(number));
                failChanged(where);
            }
        } catch (const NameChanged&) {
            throw;
        } catch (...) {
            // A file made here and refused goes again.
            if (flags & O_EXCL) calls.unlinkAt(where.shown, dir(where), where.name.c_str());
            if (mustBeFound && !stillHoldsOrFail(where, "Cannot open")) failChanged(where);
            throw;
        }
        if (!writable) reads[static_cast<std::size_t>(number - 1)] = ReadRecord{where, info};
    }

    // A new file in where's directory that has no name yet, with its final
    // mode from the start. Falls back to a temporary name, created
    // exclusively, where the file system has no unnamed files.
    void createUnnamed(int number, const Location& where, mode_t newMode, bool mayReplace,
                       bool keepOldMode = true) {
        close(number);
        // A replacement takes the old file's permissions, since it takes its
        // place; a new file gets newMode under the umask.
        const auto old = statEntryOrFail(where, "Cannot create");
        // What the user agreed to replace must still be there.
        if (where.found && old && !stillHoldsOrFail(where, "Cannot create")) failChanged(where);
        const bool replacing = keepOldMode && old && S_ISREG(old->st_mode);
        const mode_t mode = replacing ? (old->st_mode & 07777) : (newMode & ~newFileMask());
        std::string temporary;
        const int fd = createNameless(where, temporary);
        const bool narrowed = givePermissions(where, fd, temporary, replacing ? &*old : nullptr, mode);
        OpenFile& f = slot(number);
        f.narrowed = narrowed;
        f.naming =
            temporary.empty() ? Naming::unnamedFile(mayReplace) : Naming::hiddenFile(temporary, mayReplace);
        try {
            adopt(number, fd, where, true, false);
        } catch (...) {
            if (!temporary.empty()) calls.unlinkAt(where.shown, dir(where), temporary.c_str());
            f = OpenFile{};
            throw;
        }
        if (!temporary.empty())
            f.naming.guard(std::make_unique<RemovedOnAbruptExit>(dir(where), temporary, f.identity));
    }

    // A new file beside where without a name, or failing that with a
    // temporary one (then in temporary), created exclusively.
    int createNameless(const Location& where, std::string& temporary) {
        int fd = -1;
        if (!namedTemporariesForced()) {
            do {
                fd = calls.openAt(where.shown, dir(where), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) fail("Cannot create", where.shown, errno);
        }
        while (fd < 0) {
            temporary = temporaryName(randomTag());
            fd = calls.openAt(where.shown, dir(where), temporary.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST && errno != EINTR) fail("Cannot create", where.shown, errno);
        }
        return fd;
    }

    // Gives the new file fd its mode before the first byte, never wider than
    // the one it ends with. A replacement (old set) takes the old file's
    // group and access list too: its mode bits alone would let in users the
    // old file shut out. Where either cannot be kept the new file is
    // owner-only instead, and the result says so. On failure the new file
    // goes.
    bool givePermissions(const Location& where, int fd, const std::string& temporary, const struct stat* old,
                         mode_t mode) {
        bool narrowed = old && !takeGroup(calls, where.shown, fd, *old);
        const std::optional<std::string> acl = old && !narrowed ? accessList(calls, where) : std::nullopt;
        // A file system that keeps no modes of its own (FAT) refuses the
        // change; what it gives is then no wider than asked, or it fails.
        const auto setMode = [&](mode_t wanted) {
            struct stat made {};
            if (calls.fchmod(where.shown, fd, wanted) == 0) return;
            if (calls.fstat(where.shown, fd, &made) == 0 && (made.st_mode & 07777 & ~wanted) == 0) return;
            const int err = errno != 0 ? errno : EPERM;
            calls.close(where.shown, fd);
            if (!temporary.empty()) calls.unlinkAt(where.shown, dir(where), temporary.c_str());
            fail("Cannot create", where.shown, err);
        };
        setMode(narrowed ? Files::privateMode : mode);
        if (acl && calls.setXattr(where.shown, fd, aclName, acl->data(), acl->size()) != 0) {
            narrowed = true;
            calls.removeXattr(where.shown, fd, aclName);
            setMode(Files::privateMode);
        } else if (old && !acl) {
            // Nothing the directory's default list gave the new file.
            calls.removeXattr(where.shown, fd, aclName);
        }
        return narrowed;
    }

    void openInPlace(int number, const Location& where, mode_t newMode) {
        const auto old = statEntryOrFail(where, "Cannot open");
        if (old) {
            open(number, where, O_RDWR, 0, true);
            return;
        }
        createUnnamed(number, where, newMode, false);
    }

    // Hands every buffered byte to the kernel.
    void flush(OpenFile& f) {
        if (f.writer) f.writer->flush();
    }

    void removeTemporary(OpenFile& f) {
        if (f.naming.state() == Naming::State::hidden)
            calls.unlinkAt(f.file, dir(f.where), f.naming.hidden().c_str());
        f.naming.settle();
    }

    // Closes, reporting the first error; a new file not committed is
    // discarded. The slot is free afterwards whatever happens.
    void close(int number) {
        OpenFile& f = slot(number);
        if (f.fd < 0) return;
        const bool discard = f.naming.pending();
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
        if (calls.close(f.file, f.fd) != 0 && errno != EINTR) err = errno;
        if (err != 0) what = "Cannot close";
        f.fd = -1;
        if (discard) removeTemporary(f);
        const auto file = f.file;
        release(f);
        // A failed close of a discarded file loses nothing.
        if (err != 0 && !discard) fail(what, file, err);
    }

    // Frees the slot after an error has been reported.
    void release(OpenFile& f) {
        if (f.writer) f.writer->discard();
        f.writer.reset();
        if (f.fd >= 0) closeQuietly(calls, f.fd, f.file);
        removeTemporary(f);
        f = OpenFile{};
    }

    // Links the unnamed file f under to in its directory; 0 or the errno.
    // The /proc form works for every user; AT_EMPTY_PATH needs
    // CAP_DAC_READ_SEARCH, so it is only the second try.
    int linkUnnamed(const OpenFile& f, const char* to) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", f.fd);
        const int at = dir(f.where);
        if (calls.linkAt(f.file, AT_FDCWD, self, at, to, AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != ENOENT) return errno;
        return calls.linkAt(f.file, f.fd, "", at, to, AT_EMPTY_PATH) == 0 ? 0 : errno;
    }

    // Only what the name held when the user agreed is replaced. It is held
    // open across the rename, so that the kernel frees a large old file at
    // the close, once the hidden name is gone, not inside it.
    Descriptor holdWhatIsReplaced(const OpenFile& f) {
        Descriptor old(
            calls.openAt(f.file, dir(f.where), f.where.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!old && errno != ENOENT) fail("Cannot replace", f.file, errno);
        if (!f.where.found) return old;
        struct stat oldInfo {};
        if (old && calls.fstat(f.file, old.get(), &oldInfo) != 0) fail("Cannot replace", f.file, errno);
        if (!old || identityOf(oldInfo) != *f.where.found) failChanged(f.where);
        return old;
    }

    // An unnamed file takes a hidden name beside its target, to be renamed
    // over it. From the link to the rename nothing slow: a rename over a
    // file makes some file systems (ext4) write the new file's data out
    // first, so it is written out here, while it has no name.
    void linkAside(OpenFile& f, bool synced) {
        if (!synced && calls.fdatasync(f.file, f.fd) != 0) fail("Cannot write", f.file, errno);
        for (;;) {
            std::string hidden = temporaryName(randomTag());
            // Armed before the link, so that nothing but the rename comes
            // after it.
            auto removal = std::make_unique<RemovedOnAbruptExit>(dir(f.where), hidden, f.identity);
            const int err = linkUnnamed(f, hidden.c_str());
            if (err == 0) {
                f.naming.hide(std::move(hidden), std::move(removal));
                return;
            }
            if (err != EEXIST) fail("Cannot replace", f.file, err);
        }
    }

    // Gives a complete new file its name: where nothing is there, a link
    // that fails if a name appeared meanwhile; over a file the caller may
    // replace, a link beside it and a rename over it.
    void giveName(OpenFile& f, bool synced) {
        const int at = dir(f.where);
        const char* name = f.where.name.c_str();
        const bool unnamed = f.naming.state() == Naming::State::unnamed;
        const int err =
            unnamed ? linkUnnamed(f, name)
                    : (calls.linkAt(f.file, at, f.naming.hidden().c_str(), at, name, 0) == 0 ? 0 : errno);
        if (err == 0) {
            removeTemporary(f);
            return;
        }
        if (!unnamed && err != EEXIST &&
            (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK)) {
            // A file system without hard links: the temporary is renamed,
            // without replacing where the kernel can promise that.
            renameTemporary(f);
            return;
        }
        if (err != EEXIST) fail("Cannot create", f.file, err);
        if (!f.naming.mayReplace()) throw NameTaken("Cannot create", f.file.string(), EEXIST);
        const Descriptor old = holdWhatIsReplaced(f);
        if (unnamed) linkAside(f, synced);
        if (calls.renameAt(f.file, at, f.naming.hidden().c_str(), at, name) != 0)
            fail("Cannot replace", f.file, errno);
        f.naming.settle();
    }

    void renameTemporary(OpenFile& f) {
        const int at = dir(f.where);
        const char* name = f.where.name.c_str();
        if (!f.naming.mayReplace()) {
            if (calls.renameAt(f.file, at, f.naming.hidden().c_str(), at, name, RENAME_NOREPLACE) == 0) {
                f.naming.settle();
                return;
            }
            if (errno == EEXIST) throw NameTaken("Cannot create", f.file.string(), EEXIST);
            if (errno != EINVAL && errno != ENOSYS) fail("Cannot create", f.file, errno);
            // Neither links nor a rename that refuses: a check, then the
            // rename, is the best such a file system allows.
            if (statEntryOrFail(f.where, "Cannot create"))
                throw NameTaken("Cannot create", f.file.string(), EEXIST);
        } else if (f.where.found && statEntryOrFail(f.where, "Cannot create") &&
                   !stillHoldsOrFail(f.where, "Cannot create")) {
            failChanged(f.where);
        }
        if (calls.renameAt(f.file, at, f.naming.hidden().c_str(), at, name) != 0)
            fail("Cannot create", f.file, errno);
        f.naming.settle();
    }

    void commit(int number, Durability durability) {
        const bool sync = durability != Durability::none;
        OpenFile& f = openSlot(number);
        try {
            flush(f);
            if (sync && calls.fsync(f.file, f.fd) != 0) fail("Cannot write", f.file, errno);
            f.writer.reset();
            // The close is asked first: a close that reports an error must
            // not have replaced the old file yet. The descriptor itself stays
            // open until the name is given, since an unnamed file is linked
            // through it.
            if (const int err = calls.askClose(f.file)) fail("Cannot close", f.file, err);
            const bool naming = f.naming.pending();
            if (naming) giveName(f, sync);
            const int fd = f.fd;
            f.fd = -1;
            if (calls.closeAsked(fd) != 0 && errno != EINTR) fail("Cannot close", f.file, errno);
            if (naming && durability == Durability::contentsAndName) syncDirectory(f);
        } catch (...) {
            release(f);
            throw;
        }
        narrowedAtCommit[static_cast<std::size_t>(number - 1)] = f.narrowed;
        f = OpenFile{};
    }

    void syncDirectory(const OpenFile& f) {
        const Descriptor directory(
            calls.openAt(f.file, dir(f.where), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory || calls.fsync(f.file, directory.get()) != 0) fail("Cannot write", f.file, errno);
    }

    void remove(const Location& where) {
        if (calls.unlinkAt(where.shown, dir(where), where.name.c_str()) != 0)
            fail("Cannot delete", where.shown, errno);
    }

    // Removes the entry only if what it holds passes check. A check and
    // then an unlink would leave a moment in which a file saved over the
    // name is the one removed, so the name is moved aside first,
    // atomically, and what was moved is checked: anything else goes back.
    // check gives a reason to keep the file, or nothing to remove it.
    // The entry's status for a delete: an absent entry is an answer, any
    // other failure an error.
    std::optional<struct stat> statForDelete(const Location& where) {
        struct stat info {};
        if (calls.fstatAt(where.shown, dir(where), where.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return info;
        if (errno == ENOENT) return std::nullopt;
        fail("Cannot delete", where.shown, errno);
    }

    template <typename Check>
    std::optional<SourceDeletion> removeIfStill(const Location& where, const Check& check) {
        const auto now = statForDelete(where);
        if (!now) return SourceDeletion::changed;
        if (const auto keep = check(*now)) return keep;
        const int at = dir(where);
        Location aside;
        aside.calls = where.calls;
        aside.directory = where.directory;
        aside.name = temporaryName(randomTag());
        aside.shown = where.shown;
        // Held open until the hidden name is gone: the kernel frees a large
        // file at the close, not inside the unlink. Opened before the
        // rename, so that only the check and the unlink come after it.
        const Descriptor held(
            calls.openAt(where.shown, at, where.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!renameWithoutReplacing(calls, where.shown, at, where.name, aside.name)) {
            if (errno == ENOENT) return SourceDeletion::changed;
            fail("Cannot delete", where.shown, errno);
        }
        const auto putBack = [&] { renameWithoutReplacing(calls, where.shown, at, aside.name, where.name); };
        std::optional<struct stat> moved;
        try {
            moved = statForDelete(aside);
        } catch (...) {
            putBack();
            throw;
        }
        const auto keep = moved ? check(*moved) : std::optional(SourceDeletion::changed);
        if (keep) {
            // Saved over at the last moment: the newcomer keeps its name.
            putBack();
            return keep;
        }
        try {
            remove(aside);
        } catch (...) {
            putBack();
            throw;
        }
        return std::nullopt;
    }

    // Deletes the file last read as number only if the name it was opened
    // by still holds that file as it was when it was opened, and is its
    // only name: a link, or another hard link, would keep the plaintext.
    // A question about the entry, asked as the lookups of a name are.
    bool writeProtected(const Location& where) {
        const SystemCalls::Resolving resolving;
        return isWriteProtected(calls, where.shown, where.directory->get(), where.name);
    }

    SourceDeletion removeRead(int number) {
        const auto& record = reads[static_cast<std::size_t>(number - 1)];
        if (!record) throw std::logic_error("file " + std::to_string(number) + " was not read");
        const ReadRecord read = *record;
        if (read.where.linkDirectory) return SourceDeletion::throughLink;
        if (writeProtected(read.where)) return SourceDeletion::writeProtected;
        const auto result =
            removeIfStill(read.where, [&](const struct stat& now) -> std::optional<SourceDeletion> {
                if (!S_ISREG(now.st_mode) || !sameStatus(now, read.atOpen)) return SourceDeletion::changed;
                if (now.st_nlink > 1) return SourceDeletion::otherNames;
                return std::nullopt;
            });
        return result.value_or(SourceDeletion::deleted);
    }

    // Removes the entry if it still holds the file made there.
    bool removeMade(const Location& where, FileIdentity made) {
        return !removeIfStill(where, [&](const struct stat& now) -> std::optional<SourceDeletion> {
            if (identityOf(now) == made) return std::nullopt;
            return SourceDeletion::changed;
        });
    }

    // Copies what the read buffer holds from at on; 0 when it holds nothing there.
    static std::size_t fromBuffer(const OpenFile& f, std::int64_t at, std::uint8_t* out, std::size_t wanted) {
        if (f.readSize == 0 || at < f.readOffset ||
            at >= f.readOffset + static_cast<std::int64_t>(f.readSize))
            return 0;
        const auto from = static_cast<std::size_t>(at - f.readOffset);
        const std::size_t n = std::min(wanted, f.readSize - from);
        std::memcpy(out, f.readBuffer.get() + from, n);
        return n;
    }

    // How many of the wanted bytes from at on lie in a hole. A hole reads as
    // zeros without the kernel filling pages for it, so a sparse file is
    // read at the speed of memset.
    std::size_t holeAt(const OpenFile& f, std::int64_t at, std::size_t wanted) {
        const off_t data = calls.seekData(f.file, f.fd, at);
        const std::int64_t zeros = data < 0 ? (errno == ENXIO ? f.length - at : 0) : data - at;
        return zeros > 0 ? static_cast<std::size_t>(
                               std::min<std::int64_t>(zeros, static_cast<std::int64_t>(wanted)))
                         : 0;
    }

    // Reads what follows at into the read buffer.
    void fillBuffer(OpenFile& f, std::int64_t at) {
        // A first read is most often a header or a table: one page holds it,
        // where a full buffer would be copied in for nothing.
        const std::size_t fill = f.readBuffer ? readBufferSize : pageSize;
        if (!f.readBuffer) f.readBuffer = allocateBlock(readBufferSize);
        f.readOffset = at;
        // Bytes past the length read as 0 anyway; asking only for the rest
        // saves the call that would find the end.
        const auto rest =
            static_cast<std::size_t>(std::min<std::int64_t>(f.length - at, static_cast<std::int64_t>(fill)));
        f.readSize = readUpTo(calls, f.fd, f.file, f.readBuffer.get(), rest, at);
        if (f.readSize == 0) f.length = at;  // the file shrank under us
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
            std::size_t n = fromBuffer(f, at, out, wanted);
            if (n == 0 && wanted >= readBufferSize) {
                n = holeAt(f, at, wanted);
                if (n > 0) {
                    std::memset(out, 0, n);
                } else {
                    // Large reads go straight into the caller's memory.
                    const std::size_t got = readUpTo(calls, f.fd, f.file, out, wanted, at);
                    if (got < wanted) std::memset(out + got, 0, wanted - got);
                    f.length = std::max(f.length, at + static_cast<std::int64_t>(got));
                    break;
                }
            }
            if (n == 0) {
                fillBuffer(f, at);
                continue;
            }
            out += n;
            wanted -= n;
            at += static_cast<std::int64_t>(n);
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
OpenFiles::OpenFiles(SystemCalls& calls) : impl_(std::make_unique<Impl>(calls)) {}

OpenFiles::~OpenFiles() {
    for (int number = 1; number <= 2; ++number) {
        try {
            impl_->close(number);
        } catch (...) {
            // Nothing can report it now; the slot is released.
        }
    }
}

void OpenFiles::openBinary(const Location& file, int number, mode_t newMode) {
    impl_->openInPlace(number, file, newMode);
}
void OpenFiles::openForReading(const Location& file, int number) {
    impl_->open(number, file, O_RDONLY, 0, false);
}
void OpenFiles::openReplacement(const Location& file, int number, mode_t newMode, bool mayReplace,
                                bool keepOldMode) {
    impl_->createUnnamed(number, file, newMode, mayReplace, keepOldMode);
}
void OpenFiles::openNewPrivate(const Location& file, int number) {
    impl_->open(number, file, O_RDWR | O_CREAT | O_EXCL, 0600, true);
    // Plaintext under its name from the first byte: it goes even when the
    // process cannot unwind, until it is closed and its owner holds it.
    OpenFile& f = impl_->slot(number);
    f.naming.guard(std::make_unique<RemovedOnAbruptExit>(impl_->dir(f.where), f.where.name, f.identity));
}
void OpenFiles::openTarget(const Location& file, int number, TargetPolicy policy, mode_t newMode) {
    switch (policy) {
        case TargetPolicy::privateFile:
        case TargetPolicy::privateFileOverOld:
            openNewPrivate(file, number);
            return;
        case TargetPolicy::replaceWhatIsThere:
            // What is there now counts as agreed, as the open by name.
            openReplacement(file, number, newMode, statEntryOrFail(file, "Cannot create").has_value());
            return;
        case TargetPolicy::replaceAgreed:
        case TargetPolicy::freeNameOnly:
            openReplacement(file, number, newMode, policy == TargetPolicy::replaceAgreed);
            return;
    }
}
void OpenFiles::openBinary(const std::filesystem::path& file, int number, mode_t newMode) {
    openBinary(hostLocation(impl_->calls, file, "Cannot create"), number, newMode);
}
void OpenFiles::openForReading(const std::filesystem::path& file, int number) {
    openForReading(hostLocation(impl_->calls, file, "Cannot open", true), number);
}
void OpenFiles::openReplacement(const std::filesystem::path& file, int number, mode_t newMode,
                                bool mayReplace, bool keepOldMode) {
    openReplacement(hostLocation(impl_->calls, file, "Cannot create"), number, newMode, mayReplace,
                    keepOldMode);
}
void OpenFiles::openNewPrivate(const std::filesystem::path& file, int number) {
    openNewPrivate(hostLocation(impl_->calls, file, "Cannot create"), number);
}
void OpenFiles::openTarget(const std::filesystem::path& file, int number, TargetPolicy policy,
                           mode_t newMode) {
    openTarget(hostLocation(impl_->calls, file, "Cannot create"), number, policy, newMode);
}
void OpenFiles::readBytes(int number, std::span<std::uint8_t> buffer) { impl_->read(number, buffer); }
void OpenFiles::writeBytes(int number, std::span<const std::uint8_t> bytes) { impl_->write(number, bytes); }
std::int64_t OpenFiles::fileLength(int number) { return impl_->openSlot(number).length; }
std::int64_t OpenFiles::filePosition(int number) { return impl_->openSlot(number).position; }
FileIdentity OpenFiles::fileIdentity(int number) { return impl_->openSlot(number).identity; }
ReadFile& OpenFiles::readHandle(int number) {
    OpenFile& f = impl_->openSlot(number);
    impl_->flush(f);
    f.readHandle = ReadFile(impl_->calls, f.fd, f.file, f.length, f.identity);
    return f.readHandle;
}
WriteFile& OpenFiles::writeHandle(int number) {
    OpenFile& f = impl_->openSlot(number);
    if (!f.writable) fail("Cannot write", f.file, EBADF);
    impl_->flush(f);
    f.writeHandle = WriteFile(impl_->calls, f.fd, f.file);
    return f.writeHandle;
}
void OpenFiles::assumeUmask(mode_t mask) { impl_->umask = mask; }

void OpenFiles::commitFile(int number, Durability durability) { impl_->commit(number, durability); }
void OpenFiles::commitFile(int number, bool sync) {
    impl_->commit(number, sync ? Durability::contentsAndName : Durability::none);
}
void OpenFiles::closeFile(int number) { impl_->close(number); }
bool OpenFiles::madeOwnerOnly(int number) {
    const OpenFile& f = impl_->slot(number);
    if (f.fd >= 0) return f.narrowed;
    return impl_->narrowedAtCommit[static_cast<std::size_t>(number - 1)];
}

void OpenFiles::deleteFile(const Location& file) { impl_->remove(file); }
void OpenFiles::deleteFile(const std::filesystem::path& file) {
    impl_->remove(hostLocation(impl_->calls, file));
}
SourceDeletion OpenFiles::deleteReadFile(int number) { return impl_->removeRead(number); }
bool OpenFiles::deleteMadeFile(const Location& file, FileIdentity made) {
    return impl_->removeMade(file, made);
}

void OpenFiles::setFaultInjector(FaultInjector* injector) { impl_->calls.setInjector(injector); }
SystemCalls& OpenFiles::calls() { return impl_->calls; }

}  // namespace kova
