// SPDX-License-Identifier: Apache-2.0
// The one way the file layer reaches the kernel. Every call names the file
// it is made for, as messages show it, and asks the fault injector first:
// a test can fail any of them, and see all of them in order, without a
// hook at each call site to forget. A call that fails, or that the injector
// fails, returns -1 with errno set, as the call itself would.
//
// Two kinds of call stay outside: what runs at an abrupt exit (no lock may
// be taken there) and the close of an owned descriptor at its end, which
// nobody could report.
#pragma once

#include <sys/stat.h>  // IWYU pragma: keep (struct stat in declarations)
#include <sys/types.h>
#include <sys/vfs.h>  // IWYU pragma: keep (struct statfs in declarations)

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

struct open_how;
struct pollfd;

namespace kova {

// Decides, call by call, whether a file system call fails. Tests count the
// calls of a run, then fail each one in turn.
class FaultInjector {
public:
    // list: a directory read; change: a descriptor's flags, mode, owner or
    // attributes set; stat also stands for the other questions about a file
    // (its link target, its access, its free space, its real path). wait:
    // a wait until a pipe or a terminal is ready. lookup: any call made
    // while a typed name is resolved; its failure fails the command too,
    // never passes for a name that is not there.
    enum class Call {
        open,
        read,
        write,
        close,
        rename,
        remove,
        sync,
        link,
        stat,
        list,
        change,
        seek,
        lookup,
        wait
    };
    virtual ~FaultInjector() = default;
    // Returns 0 to let the call run, or an errno value to fail it with.
    virtual int before(Call call, const std::filesystem::path& file) = 0;
    // How many of the wanted bytes a read may return: fewer makes it a
    // short read, as a pipe, a network file system or a signal can.
    virtual std::size_t readLimit(std::size_t wanted) { return wanted; }
};

const char* callName(FaultInjector::Call call);

// The file a call is for: a name at hand, or one put together only when an
// injector asks, so that a run without one builds no names for its calls.
class CallFile {
public:
    CallFile(const std::filesystem::path& file) : file_(&file) {}  // NOLINT(google-explicit-constructor)
    template <typename Make>
    requires std::is_invocable_r_v<std::filesystem::path, const Make&> CallFile(
        const Make& make)  // NOLINT(google-explicit-constructor)
        : make_(&make), call_([](const void* m) { return (*static_cast<const Make*>(m))(); }) {}

    std::filesystem::path path() const { return file_ ? *file_ : call_(make_); }

private:
    const std::filesystem::path* file_ = nullptr;
    const void* make_ = nullptr;
    std::filesystem::path (*call_)(const void*) = nullptr;
};

class SystemCalls;
// Calls no injector reaches, for a caller that holds none of its own.
SystemCalls& uninjectedCalls();

class SystemCalls {
public:
    using Call = FaultInjector::Call;
    using Path = CallFile;

    // Calls from the write-behind thread and the caller's thread are
    // serialised, so an injector need not be thread-safe.
    void setInjector(FaultInjector* injector);

    // While one lives, the calls its thread makes are lookups.
    class Resolving {
    public:
        Resolving();
        ~Resolving();
        Resolving(const Resolving&) = delete;
        Resolving& operator=(const Resolving&) = delete;
    };

    // The calls, each with the file it is for.
    int openAt(const Path& file, int dir, const char* name, int flags, mode_t mode = 0);
    long openAt2(const Path& file, int dir, const char* name, open_how* how);
    ssize_t pread(const Path& file, int fd, void* data, std::size_t size, std::int64_t offset);
    ssize_t pwrite(const Path& file, int fd, const void* data, std::size_t size, std::int64_t offset);
    // At the descriptor's offset: a pipe, a terminal, a file given open.
    ssize_t read(const Path& file, int fd, void* data, std::size_t size);
    ssize_t write(const Path& file, int fd, const void* data, std::size_t size);
    off_t seek(const Path& file, int fd, off_t offset, int whence);
    // ppoll on one descriptor.
    int waitReady(const Path& file, pollfd* entry, const struct timespec* timeout, const sigset_t* mask);
    // The absolute path with every link followed (realpath), into real.
    int realPath(const Path& file, const char* path, std::string& real);
    // The descriptor is closed whatever the answer: the kernel frees it even
    // when close reports an error.
    int close(const Path& file, int fd);
    // For a close whose failure must be known before the step that comes
    // first (naming a new file): asked here, the close made later by
    // closeAsked.
    int askClose(const Path& file);
    int closeAsked(int fd);
    int fstat(const Path& file, int fd, struct stat* info);
    int fstatAt(const Path& file, int dir, const char* name, struct stat* info, int flags);
    int fstatfs(const Path& file, int fd, struct statfs* info);
    ssize_t readLinkAt(const Path& file, int dir, const char* name, char* target, std::size_t size);
    int accessAt(const Path& file, int dir, const char* name, int mode, int flags);
    // Each entry's name but "." and ".."; -1 when the directory cannot be read.
    int listDirectory(const Path& file, int dir, const std::function<void(const char*)>& entry);
    int setFlags(const Path& file, int fd, int flags);
    int getFlags(const Path& file, int fd);
    off_t seekData(const Path& file, int fd, std::int64_t offset);
    int linkAt(const Path& file, int fromDir, const char* from, int toDir, const char* to, int flags);
    // renameat2 with flags, renameat without.
    int renameAt(const Path& file, int fromDir, const char* from, int toDir, const char* to,
                 unsigned flags = 0);
    int unlinkAt(const Path& file, int dir, const char* name, int flags = 0);
    int fsync(const Path& file, int fd);
    // The whole file system that fd is on.
    int syncFileSystem(const Path& file, int fd);
    int fdatasync(const Path& file, int fd);
    int fchmod(const Path& file, int fd, mode_t mode);
    int fchown(const Path& file, int fd, uid_t owner, gid_t group);
    int setTimes(const Path& file, int fd, const struct timespec times[2]);
    ssize_t getXattrNoFollow(const Path& file, const char* path, const char* name, void* value,
                             std::size_t size);
    int setXattr(const Path& file, int fd, const char* name, const void* value, std::size_t size);
    int removeXattr(const Path& file, int fd, const char* name);

private:
    // 0 to go on, else the errno the injector chose.
    int ask(Call call, const Path& file);
    std::size_t readLimit(std::size_t wanted);

    std::mutex mutex_;
    std::atomic<FaultInjector*> injector_ = nullptr;
};

}  // namespace kova
