// SPDX-License-Identifier: Apache-2.0
// Descriptors and the names they hold: what the file layer works on once a
// name has been resolved. A Location is a directory held open and an entry
// in it; every later step (open, create, link, rename, stat, delete) is made
// relative to that directory, never by path again.
#pragma once

#include <sys/stat.h>   // IWYU pragma: keep (struct stat in declarations)
#include <sys/types.h>  // IWYU pragma: keep (mode_t, dev_t in declarations)

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "files/system_calls.h"

namespace kova {

// An owned descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

using SharedDirectory = std::shared_ptr<const Descriptor>;

// Which file, and as it was: enough to tell later whether a name still
// refers to it and whether it changed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file as a name resolved once: its real directory and its entry there.
struct Location {
    // The seam every later step on it goes through: the one it was
    // resolved with.
    SystemCalls* calls = nullptr;
    SharedDirectory directory;
    std::string name;             // the entry in directory (no slash)
    std::filesystem::path shown;  // the name messages report
    // When the name given was a symbolic link to this file: where the link
    // itself is, so that deleting the file can take the link with it.
    SharedDirectory linkDirectory;
    std::string linkName;
    // What the entry held when the name was resolved, for the work to
    // check against: unset for a name that was free. The type is S_IFMT's.
    std::optional<FileIdentity> found;
    mode_t foundType = 0;
    // The link itself, when the name given was one.
    std::optional<FileIdentity> linkFound;
};

FileIdentity identityOf(const struct stat& info);

// Records what the entry holds now as what the name resolved to.
void recordFound(Location& where);
// The same where a question that cannot be answered must not pass for a
// free name: any failure but "absent" throws PlatformFailure (what, the
// file, the error).
void recordFoundOrFail(Location& where, const char* what);
// The link a name was given by, as a location of its own (the link's
// identity as found); the location itself when it was no link.
Location linkEntry(const Location& where);
// Whether the entry still holds what was found there: the same file, of
// the same type; a free name stays free.
bool stillHolds(const Location& where);

// A host path for kova, which names files on the host directly: the
// directory part is opened once here, the last component stays a name in
// it. With followLink, a final symbolic link is followed once, here, to the
// file it names. Throws PlatformFailure when the directory cannot be opened.
Location hostLocation(SystemCalls& calls, const std::filesystem::path& file, const char* what = "Cannot open",
                      bool followLink = false);
// The same through calls that no injector reaches, for a caller that holds
// no calls of its own.
Location hostLocation(const std::filesystem::path& file, const char* what = "Cannot open",
                      bool followLink = false);

// The entry's status without following a link; nullopt when it is absent
// (or cannot be read).
std::optional<struct stat> statEntry(const Location& where);
// The same where the answer decides what the work does: nullopt only when
// the entry is absent; any other failure throws PlatformFailure (what, the
// file, the error).
std::optional<struct stat> statEntryOrFail(const Location& where, const char* what);
// stillHolds, with the failures of statEntryOrFail.
bool stillHoldsOrFail(const Location& where, const char* what);

// Tests: behave as on a kernel without openat2, or a file system without
// unnamed files, so that the fallbacks stay tested.
void forceResolveFallback(bool on);
bool resolveFallbackForced();
void forceNamedTemporaries(bool on);
bool namedTemporariesForced();

// openat2 beneath dir, symbolic links refused on the way; falls back to a
// component-by-component walk with O_NOFOLLOW where openat2 is missing.
// The path holds real names only: no "..", no links. -1 with errno set on
// failure. file is the name the calls are made for.
int openBeneath(SystemCalls& calls, const CallFile& file, int dir, const std::string& path, int flags,
                mode_t mode = 0);

}  // namespace kova
