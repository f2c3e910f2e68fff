// SPDX-License-Identifier: Apache-2.0
#include "files/descriptors.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/failure.h"

namespace kova {

namespace {

// Turns a path into a directory held open plus an entry name, remembers which file the entry held,
// and later tells whether it still does. hostLocation opens the directory and records the entry;
// the stat and stillHolds functions then ask again through that same descriptor. openBeneath opens
// longer relative paths without following links, by openat2 or by a walk of its own. The flags
// here are shared by the whole process, and system calls on a resolved name go through the
// SystemCalls object it was resolved with.
std::atomic<bool> resolveFallback = false;
// Changes no path below; it is only kept here and handed out by namedTemporariesForced.
std::atomic<bool> namedTemporaries = false;
// Set once openat2 has answered ENOSYS: the kernel is older than 5.6.
std::atomic<bool> noOpenat2 = false;

// Starts again when a signal interrupts the open, and adds O_CLOEXEC so that no descriptor passes
// to a program started later.
int retryOpenat(SystemCalls& calls, const CallFile& file, int dir, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = calls.openAt(file, dir, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One component at a time, never following a link: a component that is a
// link fails with ELOOP (or ENOTDIR for O_PATH), as openat2 does with
// RESOLVE_NO_SYMLINKS.
int walkBeneath(SystemCalls& calls, const CallFile& file, int dir, const std::string& path, int flags,
                mode_t mode) {
    std::size_t start = 0;
    // Owns the directory reached so far, while at only borrows: at first it is the caller's dir,
    // which must not be closed here.
    Descriptor current;
    int at = dir;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string component =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // The last component is the only one opened with the caller's flags. For "a/b/c", a and b
        // are opened as directories and c as asked; for "a/" the last component is empty and "."
        // opens a itself.
        if (slash == std::string::npos) {
            return retryOpenat(calls, file, at, component.empty() ? "." : component.c_str(),
                               flags | O_NOFOLLOW, mode);
        }
        // Empty components, as in "a//b", and "." lead nowhere new and are skipped.
        if (!component.empty() && component != ".") {
            const int next =
                retryOpenat(calls, file, at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
            if (next < 0) return -1;
            // Replaced only after the open above, which was still relative to the old directory;
            // the assignment closes that one.
            current = Descriptor(next);
            at = current.get();
        }
        start = slash + 1;
    }
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// Without the self check, a move onto itself would close the descriptor and then keep its number
// as if it were open.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

// An inode number is unique only within its device, so both are needed.
FileIdentity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

namespace {

// What the entry holds now; with failWith, a question the kernel could not
// answer throws instead of counting as "absent".
void record(Location& where, const char* failWith) {
    where.found.reset();
    where.foundType = 0;
    // Without failWith, an entry that cannot be read is recorded just like a free name.
    const auto info = failWith ? statEntryOrFail(where, failWith) : statEntry(where);
    if (info) {
        where.found = identityOf(*info);
        where.foundType = info->st_mode & S_IFMT;
    }
    where.linkFound.reset();
    // The link is recorded by its own identity, so another link put in its place is noticed even
    // when it leads to the same file.
    if (!where.linkDirectory) return;
    struct stat link {};
    if (where.calls->fstatAt(where.shown, where.linkDirectory->get(), where.linkName.c_str(), &link,
                             AT_SYMLINK_NOFOLLOW) == 0)
        where.linkFound = identityOf(link);
    else if (failWith && errno != ENOENT)
        throw PlatformFailure(failWith, where.shown.string(), errno);
}

}  // namespace

void recordFound(Location& where) { record(where, nullptr); }

// The text must not be null: a null is what makes record treat failures as absence.
void recordFoundOrFail(Location& where, const char* what) { record(where, what); }

// Uses the identity recorded earlier and asks the disk nothing. The result carries no link fields,
// so passing it in again gives it back unchanged.
Location linkEntry(const Location& where) {
    if (!where.linkDirectory) return where;
    Location link;
    link.calls = where.calls;
    link.directory = where.linkDirectory;
    link.name = where.linkName;
    link.shown = where.shown;
    link.found = where.linkFound;
    link.foundType = where.linkFound ? S_IFLNK : 0;
    return link;
}

namespace {

// The type is compared as well because a file system may give a deleted file's inode number to
// something new. Changed content or permissions do not count.
bool holds(const Location& where, const std::optional<struct stat>& now) {
    if (!where.found) return !now;
    return now && identityOf(*now) == *where.found && (now->st_mode & S_IFMT) == where.foundType;
}

}  // namespace

bool stillHolds(const Location& where) { return holds(where, statEntry(where)); }

bool stillHoldsOrFail(const Location& where, const char* what) {
    return holds(where, statEntryOrFail(where, what));
}

// Switching this off brings openat2 back only if noOpenat2 has not been set meanwhile, as that one
// is not reset.
void forceResolveFallback(bool on) { resolveFallback = on; }
bool resolveFallbackForced() { return resolveFallback; }
void forceNamedTemporaries(bool on) { namedTemporaries = on; }
bool namedTemporariesForced() { return namedTemporaries; }

int openBeneath(SystemCalls& calls, const CallFile& file, int dir, const std::string& path, int flags,
                mode_t mode) {
    // Real names only: ".." is resolved by the caller, on the names it knows.
    const std::string padded = "/" + path + "/";
    // The added slashes let one search find ".." at the start, in the middle or at the end: "../a"
    // becomes "/../a/" and matches, while "a..b" becomes "/a..b/" and does not.
    if (padded.find("/../") != std::string::npos) {
        errno = EXDEV;
        return -1;
    }
    if (!resolveFallback && !noOpenat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
        const char* name = path.empty() ? "." : path.c_str();
        long fd;
        do {
            fd = calls.openAt2(file, dir, name, &how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        // Any answer except ENOSYS is final; a refused link, for instance, is not tried again by
        // the walk.
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        noOpenat2 = true;
    }
    return walkBeneath(calls, file, dir, path, flags, mode);
}

namespace {

// The directory part opened, the last component kept as a name.
Location entryOf(SystemCalls& calls, const std::filesystem::path& file, const std::filesystem::path& shown,
                 const char* what) {
    std::filesystem::path parent = file.parent_path();
    // A bare name such as "T.TBL" has no directory part and means the current directory.
    if (parent.empty()) parent = ".";
    // O_PATH gives a handle to work relative to, without needing permission to list the directory.
    const int fd = retryOpenat(calls, shown, AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd < 0) throw PlatformFailure(what, shown.string(), errno);
    Location where;
    where.calls = &calls;
    where.directory = std::make_shared<const Descriptor>(fd);
    where.name = file.filename().string();
    // A path ending in a slash has no last component; its parent is then the directory itself, and
    // "." names it there.
    if (where.name.empty()) where.name = ".";
    where.shown = shown;
    return where;
}

}  // namespace

Location hostLocation(SystemCalls& calls, const std::filesystem::path& given, const char* what,
                      bool followLink) {
    Location where = entryOf(calls, given, given, what);
    // Has to come before the link test, which reads the type recorded here.
    recordFound(where);
    if (!followLink || where.foundType != S_IFLNK) return where;
    // A link is followed here, once; the file it leads to is the one worked
    // on, and the link is remembered beside it.
    std::string real;
    if (calls.realPath(given, given.c_str(), real) != 0) {
        // A link that leads nowhere is a name like any other.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return where;
        throw PlatformFailure(what, given.string(), errno);
    }
    // The real path is used for the work, while messages keep showing the name as given.
    Location reached = entryOf(calls, real, given, what);
    // Set before recordFound, which looks at the link only when linkDirectory is there. The
    // descriptor is shared and not reopened, so it stays the directory the link was seen in.
    reached.linkDirectory = where.directory;
    reached.linkName = where.name;
    recordFound(reached);
    return reached;
}

Location hostLocation(const std::filesystem::path& given, const char* what, bool followLink) {
    return hostLocation(uninjectedCalls(), given, what, followLink);
}

std::optional<struct stat> statEntryOrFail(const Location& where, const char* what) {
    struct stat info {};
    if (where.calls->fstatAt(where.shown, where.directory->get(), where.name.c_str(), &info,
                             AT_SYMLINK_NOFOLLOW) == 0)
        return info;
    if (errno == ENOENT) return std::nullopt;
    throw PlatformFailure(what, where.shown.string(), errno);
}

std::optional<struct stat> statEntry(const Location& where) {
    struct stat info {};
    if (where.calls->fstatAt(where.shown, where.directory->get(), where.name.c_str(), &info,
                             AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info;
}

}  // namespace kova
