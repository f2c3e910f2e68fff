// SPDX-License-Identifier: Apache-2.0
#include "files/new_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/failure.h"

namespace kova {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int err) {
    throw PlatformFailure(what, file.string(), err);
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

void failNameChanged(const Location& where) {
    throw NameChanged(where.shown.string() + ": it is no longer the file that was named");
}

NewFile::NewFile(SystemCalls& calls, const Location& where, const struct stat* old, mode_t mode,
                 bool mayReplace)
    : calls_(calls), where_(where), mayReplace_(mayReplace) {
    std::string temporary;
    const int fd = createNameless(temporary);
    fd_ = fd;
    narrowed_ = givePermissions(temporary, old, mode);
    naming_.start(temporary);
    try {
        adopt(temporary);
    } catch (...) {
        // Out of memory for its blocks: the hidden name goes all the same.
        discard();
        throw;
    }
    if (!temporary.empty()) naming_.guard(std::make_unique<RemovedOnAbruptExit>(dir(), temporary, identity_));
}

NewFile::~NewFile() { discard(); }

// A new file beside where without a name, or failing that with a
// temporary one (then in temporary), created exclusively. Falls back to
// the temporary name where the file system has no unnamed files.
int NewFile::createNameless(std::string& temporary) {
    int fd = -1;
    if (!namedTemporariesForced()) {
        do {
            fd = calls_.openAt(where_.shown, dir(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) fail("Cannot create", where_.shown, errno);
    }
    while (fd < 0) {
        temporary = temporaryName(randomTag());
        fd = calls_.openAt(where_.shown, dir(), temporary.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) fail("Cannot create", where_.shown, errno);
    }
    return fd;
}

// Gives the new file its mode before the first byte, never wider than the
// one it ends with. A replacement takes the old file's group and access
// list too: its mode bits alone would let in users the old file shut out.
// Where either cannot be kept the new file is owner-only instead, and the
// result says so. On failure the new file goes.
bool NewFile::givePermissions(const std::string& temporary, const struct stat* old, mode_t mode) {
    const std::filesystem::path& file = where_.shown;
    bool narrowed = old && !takeGroup(calls_, file, fd_, *old);
    const std::optional<std::string> acl = old && !narrowed ? accessList(calls_, where_) : std::nullopt;
    // A file system that keeps no modes of its own (FAT) refuses the
    // change; what it gives is then no wider than asked, or it fails.
    const auto setMode = [&](mode_t wanted) {
        struct stat made {};
        if (calls_.fchmod(file, fd_, wanted) == 0) return;
        if (calls_.fstat(file, fd_, &made) == 0 && (made.st_mode & 07777 & ~wanted) == 0) return;
        const int err = errno != 0 ? errno : EPERM;
        calls_.close(file, fd_);
        fd_ = -1;
        if (!temporary.empty()) calls_.unlinkAt(file, dir(), temporary.c_str());
        fail("Cannot create", file, err);
    };
    setMode(narrowed ? Files::privateMode : mode);
    if (acl && calls_.setXattr(file, fd_, aclName, acl->data(), acl->size()) != 0) {
        narrowed = true;
        calls_.removeXattr(file, fd_, aclName);
        setMode(Files::privateMode);
    } else if (old && !acl) {
        // Nothing the directory's default list gave the new file.
        calls_.removeXattr(file, fd_, aclName);
    }
    return narrowed;
}

// Takes the descriptor made; anything but a regular file is refused.
void NewFile::adopt(const std::string& temporary) {
    struct stat info {};
    int err = calls_.fstat(where_.shown, fd_, &info) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(info.st_mode)) err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    if (err != 0) {
        calls_.close(where_.shown, fd_);
        fd_ = -1;
        if (!temporary.empty()) calls_.unlinkAt(where_.shown, dir(), temporary.c_str());
        naming_ = Naming{};
        fail("Cannot open", where_.shown, err);
    }
    length_ = info.st_size;
    identity_ = identityOf(info);
    writer_ = std::make_unique<WriteBehind>(calls_, fd_, where_.shown);
}

void NewFile::removeTemporary() {
    if (naming_.state() == Naming::State::hidden)
        calls_.unlinkAt(where_.shown, dir(), naming_.hidden().c_str());
    naming_.settle();
}

void NewFile::discard() {
    writer_.reset();
    if (fd_ >= 0) calls_.close(where_.shown, fd_);
    fd_ = -1;
    removeTemporary();
}

// Links the unnamed file under to in its directory; 0 or the errno.
// The /proc form works for every user; AT_EMPTY_PATH needs
// CAP_DAC_READ_SEARCH, so it is only the second try.
int NewFile::linkUnnamed(const char* to) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (calls_.linkAt(where_.shown, AT_FDCWD, self, dir(), to, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    return calls_.linkAt(where_.shown, fd_, "", dir(), to, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Only what the name held when the user agreed is replaced. It is held
// open across the rename, so that the kernel frees a large old file at
// the close, once the hidden name is gone, not inside it.
Descriptor NewFile::holdWhatIsReplaced() {
    const std::filesystem::path& file = where_.shown;
    Descriptor old(calls_.openAt(file, dir(), where_.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!old && errno != ENOENT) fail("Cannot replace", file, errno);
    if (!where_.found) return old;
    struct stat oldInfo {};
    if (old && calls_.fstat(file, old.get(), &oldInfo) != 0) fail("Cannot replace", file, errno);
    if (!old || identityOf(oldInfo) != *where_.found) failNameChanged(where_);
    return old;
}

// A file that takes another's place is on the disk before it has the
// name, whatever the caller asked: a power cut then leaves the old file or
// the new one, whole, never an empty one where the old one was.
void NewFile::writeOut(bool synced) {
    if (!synced && calls_.fdatasync(where_.shown, fd_) != 0) fail("Cannot write", where_.shown, errno);
}

// An unnamed file takes a hidden name beside its target, to be renamed
// over it. From the link to the rename nothing slow: a rename over a
// file makes some file systems (ext4) write the new file's data out
// first, so it is written out here, while it has no name.
void NewFile::linkAside(bool synced) {
    writeOut(synced);
    for (;;) {
        std::string hidden = temporaryName(randomTag());
        // Armed before the link, so that nothing but the rename comes
        // after it.
        auto removal = std::make_unique<RemovedOnAbruptExit>(dir(), hidden, identity_);
        const int err = linkUnnamed(hidden.c_str());
        if (err == 0) {
            naming_.hide(std::move(hidden), std::move(removal));
            return;
        }
        if (err != EEXIST) fail("Cannot replace", where_.shown, err);
    }
}

// Gives the complete file its name: where nothing is there, a link that
// fails if a name appeared meanwhile; over a file the caller may replace,
// a link beside it and a rename over it.
void NewFile::giveName(bool synced) {
    const std::filesystem::path& file = where_.shown;
    const int at = dir();
    const char* name = where_.name.c_str();
    const bool unnamed = naming_.state() == Naming::State::unnamed;
    const int err = unnamed
                        ? linkUnnamed(name)
                        : (calls_.linkAt(file, at, naming_.hidden().c_str(), at, name, 0) == 0 ? 0 : errno);
    if (err == 0) {
        removeTemporary();
        return;
    }
    if (!unnamed && err != EEXIST && (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK)) {
        // A file system without hard links: the temporary is renamed,
        // without replacing where the kernel can promise that.
        renameTemporary(synced);
        return;
    }
    if (err != EEXIST) fail("Cannot create", file, err);
    if (!mayReplace_) throw NameTaken("Cannot create", file.string(), EEXIST);
    const Descriptor old = holdWhatIsReplaced();
    if (unnamed)
        linkAside(synced);
    else
        writeOut(synced);
    if (calls_.renameAt(file, at, naming_.hidden().c_str(), at, name) != 0)
        fail("Cannot replace", file, errno);
    naming_.settle();
}

void NewFile::renameTemporary(bool synced) {
    const std::filesystem::path& file = where_.shown;
    const int at = dir();
    const char* name = where_.name.c_str();
    if (!mayReplace_) {
        if (calls_.renameAt(file, at, naming_.hidden().c_str(), at, name, RENAME_NOREPLACE) == 0) {
            naming_.settle();
            return;
        }
        if (errno == EEXIST) throw NameTaken("Cannot create", file.string(), EEXIST);
        if (errno != EINVAL && errno != ENOSYS) fail("Cannot create", file, errno);
        // Neither links nor a rename that refuses: a check, then the
        // rename, is the best such a file system allows.
        if (statEntryOrFail(where_, "Cannot create")) throw NameTaken("Cannot create", file.string(), EEXIST);
    } else if (where_.found && statEntryOrFail(where_, "Cannot create") &&
               !stillHoldsOrFail(where_, "Cannot create")) {
        failNameChanged(where_);
    }
    if (mayReplace_) writeOut(synced);
    if (calls_.renameAt(file, at, naming_.hidden().c_str(), at, name) != 0)
        fail("Cannot create", file, errno);
    naming_.settle();
}

void NewFile::syncDirectory() {
    const Descriptor directory(calls_.openAt(where_.shown, dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || calls_.fsync(where_.shown, directory.get()) != 0)
        fail("Cannot write", where_.shown, errno);
}

void NewFile::commit(Durability durability) {
    const bool sync = durability != Durability::none;
    const std::filesystem::path& file = where_.shown;
    try {
        writer_->flush();
        if (sync && calls_.fsync(file, fd_) != 0) fail("Cannot write", file, errno);
        writer_.reset();
        // The close is asked first: a close that reports an error must not
        // have replaced the old file yet. The descriptor itself stays open
        // until the name is given, since an unnamed file is linked through it.
        if (const int err = calls_.askClose(file)) fail("Cannot close", file, err);
        giveName(sync);
        const int fd = fd_;
        fd_ = -1;
        if (calls_.closeAsked(fd) != 0 && errno != EINTR) fail("Cannot close", file, errno);
        if (durability == Durability::contentsAndName) syncDirectory();
    } catch (...) {
        discard();
        throw;
    }
}

}  // namespace kova
