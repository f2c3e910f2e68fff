// SPDX-License-Identifier: Apache-2.0
#include "files/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kova {

namespace {

// Puts an optional FaultInjector in front of the system calls used for files. A wrapper asks it
// first; a nonzero answer becomes errno with a result of -1, so callers handle it just like a
// failure from the kernel. Questions are asked under a lock, so threads reach the injector one at
// a time. The counter below belongs to each thread: while it is above 0, that thread's calls are
// announced as lookups, whatever their kind.
thread_local int resolving = 0;

// The answer of a call the injector failed.
int refused(int err) {
    errno = err;
    return -1;
}

}  // namespace

// There is no default case, so a compiler that checks switches over enums can point out a kind
// without a name. The question mark answers for values outside those listed.
const char* callName(FaultInjector::Call call) {
    using Call = FaultInjector::Call;
    switch (call) {
        case Call::open:
            return "open";
        case Call::read:
            return "read";
        case Call::write:
            return "write";
        case Call::close:
            return "close";
        case Call::rename:
            return "rename";
        case Call::remove:
            return "remove";
        case Call::sync:
            return "sync";
        case Call::link:
            return "link";
        case Call::stat:
            return "stat";
        case Call::list:
            return "list";
        case Call::change:
            return "change";
        case Call::seek:
            return "seek";
        case Call::lookup:
            return "lookup";
        case Call::wait:
            return "wait";
    }
    return "?";
}

// One object shared by all callers, made on first use. An injector set on it would reach every one
// of them.
SystemCalls& uninjectedCalls() {
    static SystemCalls calls;
    return calls;
}

// Taking the lock waits for a question still being answered, so once this returns the previous
// injector is no longer in use and may be destroyed.
void SystemCalls::setInjector(FaultInjector* injector) {
    std::lock_guard lock(mutex_);
    injector_.store(injector);
}

// A depth and not a flag, so that an inner scope ending does not end the outer one. The object has
// to be destroyed on the thread that made it.
SystemCalls::Resolving::Resolving() { ++resolving; }
SystemCalls::Resolving::~Resolving() { --resolving; }

int SystemCalls::ask(Call call, const Path& file) {
    // Without an injector no lock is taken: the program's own runs pay
    // nothing for the seam.
    if (!injector_.load(std::memory_order_relaxed)) return 0;
    std::lock_guard lock(mutex_);
    // Loaded again under the lock, because the injector may have been removed since the unlocked
    // look above.
    FaultInjector* injector = injector_.load();
    return injector ? injector->before(resolving > 0 ? Call::lookup : call, file.path()) : 0;
}

// Lets the injector shorten a read. For 4096 wanted, an answer of 0 becomes 1 and 9000 becomes
// 4096: a limit of 0 would look like the end of the file. A wanted size of 0 returns early, since
// clamp needs its lower bound not to exceed the upper.
std::size_t SystemCalls::readLimit(std::size_t wanted) {
    if (!injector_.load(std::memory_order_relaxed) || wanted == 0) return wanted;
    std::lock_guard lock(mutex_);
    FaultInjector* injector = injector_.load();
    return injector ? std::clamp<std::size_t>(injector->readLimit(wanted), 1, wanted) : wanted;
}

int SystemCalls::openAt(const Path& file, int dir, const char* name, int flags, mode_t mode) {
    if (const int err = ask(Call::open, file)) return refused(err);
    return ::openat(dir, name, flags, mode);
}

long SystemCalls::openAt2(const Path& file, int dir, const char* name, open_how* how) {
    if (const int err = ask(Call::open, file)) return refused(err);
    // Made by number through syscall. The size passed along tells the kernel which layout of
    // open_how the caller was built with.
    return ::syscall(SYS_openat2, dir, name, how, sizeof *how);
}

ssize_t SystemCalls::pread(const Path& file, int fd, void* data, std::size_t size, std::int64_t offset) {
    if (const int err = ask(Call::read, file)) return refused(err);
    // A shortened read looks like any short read from the kernel, so callers have to be ready to
    // ask for the rest.
    return ::pread(fd, data, readLimit(size), offset);
}

ssize_t SystemCalls::pwrite(const Path& file, int fd, const void* data, std::size_t size,
                            std::int64_t offset) {
    if (const int err = ask(Call::write, file)) return refused(err);
    return ::pwrite(fd, data, size, offset);
}

ssize_t SystemCalls::read(const Path& file, int fd, void* data, std::size_t size) {
    if (const int err = ask(Call::read, file)) return refused(err);
    return ::read(fd, data, readLimit(size));
}

ssize_t SystemCalls::write(const Path& file, int fd, const void* data, std::size_t size) {
    if (const int err = ask(Call::write, file)) return refused(err);
    return ::write(fd, data, size);
}

off_t SystemCalls::seek(const Path& file, int fd, off_t offset, int whence) {
    if (const int err = ask(Call::seek, file)) return refused(err);
    return ::lseek(fd, offset, whence);
}

int SystemCalls::waitReady(const Path& file, pollfd* entry, const struct timespec* timeout,
                           const sigset_t* mask) {
    if (const int err = ask(Call::wait, file)) return refused(err);
    // Waits on a single entry. The mask holds just for the wait, so a signal it lets in cannot
    // slip by between unblocking and waiting.
    return ::ppoll(entry, 1, timeout, mask);
}

int SystemCalls::realPath(const Path& file, const char* path, std::string& real) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    // Given no buffer, realpath allocates the result, hence the free below. On failure real keeps
    // its old value.
    char* resolved = ::realpath(path, nullptr);
    if (!resolved) return -1;
    real = resolved;
    std::free(resolved);
    return 0;
}

// The descriptor is closed even when the injector refuses, so an injected failure leaks nothing.
// errno is set after the real close, which could otherwise overwrite it.
int SystemCalls::close(const Path& file, int fd) {
    const int err = ask(Call::close, file);
    const int result = ::close(fd);
    return err ? refused(err) : result;
}

// With closeAsked, close in two steps. This one returns the injector's error number itself and
// leaves errno alone; closeAsked then closes without asking again.
int SystemCalls::askClose(const Path& file) { return ask(Call::close, file); }

int SystemCalls::closeAsked(int fd) { return ::close(fd); }

int SystemCalls::fstat(const Path& file, int fd, struct stat* info) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    return ::fstat(fd, info);
}

int SystemCalls::fstatAt(const Path& file, int dir, const char* name, struct stat* info, int flags) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    return ::fstatat(dir, name, info, flags);
}

int SystemCalls::fstatfs(const Path& file, int fd, struct statfs* info) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    return ::fstatfs(fd, info);
}

ssize_t SystemCalls::readLinkAt(const Path& file, int dir, const char* name, char* target, std::size_t size) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    return ::readlinkat(dir, name, target, size);
}

int SystemCalls::accessAt(const Path& file, int dir, const char* name, int mode, int flags) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    return ::faccessat(dir, name, mode, flags);
}

int SystemCalls::listDirectory(const Path& file, int dir, const std::function<void(const char*)>& entry) {
    if (const int err = ask(Call::list, file)) return refused(err);
    // Opening "." anew gives the listing its own read position and a descriptor that closedir may
    // close, while the caller's dir stays open and unmoved.
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return -1;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        // A failed fdopendir has not taken over the descriptor, which is why it is closed by hand
        // here.
        return -1;
    }
    // readdir tells the end from a failure only by errno: a directory cut
    // short must not pass for one read to its end.
    for (;;) {
        // Cleared before each readdir, because the entry callback may have left a value in errno
        // that would pass for a failed read.
        errno = 0;
        const dirent* found = ::readdir(entries);
        if (!found) break;
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        // The name lies in readdir's storage, so a callback that keeps it has to copy it.
        entry(found->d_name);
    }
    // Saved before closedir can change it. When it is nonzero, entry has possibly been called for
    // part of the directory already.
    const int err = errno;
    ::closedir(entries);
    return err ? refused(err) : 0;
}

int SystemCalls::setFlags(const Path& file, int fd, int flags) {
    if (const int err = ask(Call::change, file)) return refused(err);
    // F_SETFL replaces the status flags as a set, so changing one means starting from what
    // getFlags returned.
    return ::fcntl(fd, F_SETFL, flags);
}

int SystemCalls::getFlags(const Path& file, int fd) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    return ::fcntl(fd, F_GETFL);
}

off_t SystemCalls::seekData(const Path& file, int fd, std::int64_t offset) {
    if (const int err = ask(Call::seek, file)) return refused(err);
    // Finds the next data at or after offset, skipping holes, and moves the descriptor's offset
    // there. With no data left it fails with ENXIO.
    return ::lseek(fd, offset, SEEK_DATA);
}

int SystemCalls::linkAt(const Path& file, int fromDir, const char* from, int toDir, const char* to,
                        int flags) {
    if (const int err = ask(Call::link, file)) return refused(err);
    return ::linkat(fromDir, from, toDir, to, flags);
}

int SystemCalls::renameAt(const Path& file, int fromDir, const char* from, int toDir, const char* to,
                          unsigned flags) {
    if (const int err = ask(Call::rename, file)) return refused(err);
    // A plain rename goes through the older call, so renameat2 has to be supported only where
    // flags are asked for.
    if (flags == 0) return ::renameat(fromDir, from, toDir, to);
    return ::renameat2(fromDir, from, toDir, to, flags);
}

int SystemCalls::unlinkAt(const Path& file, int dir, const char* name, int flags) {
    if (const int err = ask(Call::remove, file)) return refused(err);
    return ::unlinkat(dir, name, flags);
}

int SystemCalls::fsync(const Path& file, int fd) {
    if (const int err = ask(Call::sync, file)) return refused(err);
    return ::fsync(fd);
}

int SystemCalls::syncFileSystem(const Path& file, int fd) {
    if (const int err = ask(Call::sync, file)) return refused(err);
    // Flushes the whole file system that holds fd, not just that file.
    return ::syncfs(fd);
}

int SystemCalls::fdatasync(const Path& file, int fd) {
    if (const int err = ask(Call::sync, file)) return refused(err);
    // Unlike fsync, this may leave out metadata that reading the data back does not need, such as
    // the modification time.
    return ::fdatasync(fd);
}

int SystemCalls::fchmod(const Path& file, int fd, mode_t mode) {
    if (const int err = ask(Call::change, file)) return refused(err);
    return ::fchmod(fd, mode);
}

int SystemCalls::fchown(const Path& file, int fd, uid_t owner, gid_t group) {
    if (const int err = ask(Call::change, file)) return refused(err);
    return ::fchown(fd, owner, group);
}

int SystemCalls::setTimes(const Path& file, int fd, const struct timespec times[2]) {
    if (const int err = ask(Call::change, file)) return refused(err);
    return ::futimens(fd, times);
}

ssize_t SystemCalls::getXattrNoFollow(const Path& file, const char* path, const char* name, void* value,
                                      std::size_t size) {
    if (const int err = ask(Call::stat, file)) return refused(err);
    // Works on a path, and reads a link's own attribute instead of its target's. With size 0 it
    // returns the length needed and stores nothing.
    return ::lgetxattr(path, name, value, size);
}

int SystemCalls::setXattr(const Path& file, int fd, const char* name, const void* value, std::size_t size) {
    if (const int err = ask(Call::change, file)) return refused(err);
    // The flags of 0 let the attribute be created or replaced, whichever applies.
    return ::fsetxattr(fd, name, value, size, 0);
}

int SystemCalls::removeXattr(const Path& file, int fd, const char* name) {
    if (const int err = ask(Call::change, file)) return refused(err);
    // An attribute that is not there is a failure too, with ENODATA.
    return ::fremovexattr(fd, name);
}

}  // namespace kova
