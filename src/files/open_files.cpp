// SPDX-License-Identifier: Apache-2.0
#include "files/open_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/failure.h"
#include "files/abrupt_exit.h"
#include "files/descriptors.h"
#include "files/new_file.h"
#include "files/write_behind.h"
#include "files/write_protection.h"

namespace kova {

namespace {

constexpr std::size_t readBufferSize = std::size_t{64} << 10;

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int err) {
    throw PlatformFailure(what, file.string(), err);
}

// Closes without reporting; for paths that already have an error to report.
void closeQuietly(SystemCalls& calls, int fd, const std::filesystem::path& file) { calls.close(file, fd); }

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

struct OpenFile {
    int fd = -1;                 // the new file's own, when made holds one
    std::filesystem::path file;  // the name errors report
    Location where;              // the name the file has or will take
    bool writable = false;
    std::int64_t position = 0;
    std::int64_t length = 0;  // including bytes not yet handed to the kernel
    FileIdentity identity;    // the file opened, as it was at the open

    BlockMemory readBuffer;
    std::int64_t readOffset = 0;
    std::size_t readSize = 0;

    // A new file owns its write side; a file opened in place has its own.
    std::unique_ptr<NewFile> made;
    std::unique_ptr<WriteBehind> ownWriter;
    WriteBehind* writer = nullptr;
    // A private file goes if the process cannot unwind, until it is closed.
    std::unique_ptr<RemovedOnAbruptExit> privateGuard;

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
        if (writable) {
            f.ownWriter = std::make_unique<WriteBehind>(calls, fd, where.shown);
            f.writer = f.ownWriter.get();
        }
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

    void open(int number, const Location& where, int flags, mode_t mode, bool writable) {
        close(number);
        // An existing file is the one the name resolved to, or nothing is
        // opened: a link or another file put there since is not it.
        const bool mustBeFound = where.found && !(flags & O_CREAT);
        int fd;
        try {
            fd = openAt(where, flags, mode);
        } catch (const PlatformFailure&) {
            if (mustBeFound && !stillHoldsOrFail(where, "Cannot open")) failNameChanged(where);
            throw;
        }
        struct stat info {};
        try {
            info = adopt(number, fd, where, writable);
            if (mustBeFound && identityOf(info) != *where.found) {
                slot(number).ownWriter.reset();
                slot(number).writer = nullptr;
                release(slot(number));
                failNameChanged(where);
            }
        } catch (const NameChanged&) {
            throw;
        } catch (...) {
            // A file made here and refused goes again.
            if (flags & O_EXCL) calls.unlinkAt(where.shown, dir(where), where.name.c_str());
            if (mustBeFound && !stillHoldsOrFail(where, "Cannot open")) failNameChanged(where);
            throw;
        }
        if (!writable) reads[static_cast<std::size_t>(number - 1)] = ReadRecord{where, info};
    }

    // A new file in where's directory that has no name yet, with its final
    // mode from the start.
    void createUnnamed(int number, const Location& where, mode_t newMode, bool mayReplace,
                       bool keepOldMode = true) {
        close(number);
        // A replacement takes the old file's permissions, since it takes its
        // place; a new file gets newMode under the umask.
        const auto old = statEntryOrFail(where, "Cannot create");
        // What the user agreed to replace must still be there.
        if (where.found && old && !stillHoldsOrFail(where, "Cannot create")) failNameChanged(where);
        const bool replacing = keepOldMode && old && S_ISREG(old->st_mode);
        const mode_t mode = replacing ? (old->st_mode & 07777) : (newMode & ~newFileMask());
        auto made = std::make_unique<NewFile>(calls, where, replacing ? &*old : nullptr, mode, mayReplace);
        OpenFile& f = slot(number);
        f.fd = made->descriptor();
        f.file = where.shown;
        f.where = where;
        f.writable = true;
        f.position = 0;
        f.length = made->length();
        f.identity = made->identity();
        f.readSize = 0;
        f.narrowed = made->narrowed();
        f.writer = &made->writer();
        f.made = std::move(made);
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

    // Closes, reporting the first error; a new file not committed is
    // discarded. The slot is free afterwards whatever happens.
    void close(int number) {
        OpenFile& f = slot(number);
        if (f.fd < 0) return;
        if (f.made) {
            // A failed close of a discarded file loses nothing.
            release(f);
            return;
        }
        try {
            flush(f);
        } catch (...) {
            release(f);
            throw;
        }
        const int err = calls.close(f.file, f.fd) != 0 && errno != EINTR ? errno : 0;
        f.fd = -1;
        const auto file = f.file;
        release(f);
        if (err != 0) fail("Cannot close", file, err);
    }

    // Frees the slot after an error has been reported.
    void release(OpenFile& f) {
        if (f.made) {
            f.made->discard();
        } else {
            if (f.writer) f.writer->discard();
            f.ownWriter.reset();
            if (f.fd >= 0) closeQuietly(calls, f.fd, f.file);
        }
        f = OpenFile{};
    }

    void commit(int number, Durability durability) {
        OpenFile& f = openSlot(number);
        try {
            if (f.made) {
                f.made->commit(durability);
            } else {
                flush(f);
                if (durability != Durability::none && calls.fsync(f.file, f.fd) != 0)
                    fail("Cannot write", f.file, errno);
                f.writer = nullptr;
                f.ownWriter.reset();
                if (const int err = calls.askClose(f.file)) fail("Cannot close", f.file, err);
                const int fd = f.fd;
                f.fd = -1;
                if (calls.closeAsked(fd) != 0 && errno != EINTR) fail("Cannot close", f.file, errno);
            }
        } catch (...) {
            release(f);
            throw;
        }
        narrowedAtCommit[static_cast<std::size_t>(number - 1)] = f.narrowed;
        f = OpenFile{};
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
    f.privateGuard = std::make_unique<RemovedOnAbruptExit>(impl_->dir(f.where), f.where.name, f.identity);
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
