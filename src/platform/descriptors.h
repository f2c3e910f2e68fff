// SPDX-License-Identifier: Apache-2.0
// Descriptors and the names they hold: what the file layer works on once a
// name has been resolved. A Location is a directory held open and an entry
// in it; every later step (open, create, link, rename, stat, delete) is made
// relative to that directory, never by path again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// A file as a name resolved once: its real directory and its entry there.
struct Location {
    SharedDirectory directory;
    std::string name;            // the entry in directory (no slash)
    std::filesystem::path shown; // the name messages report
    // When the name given was a symbolic link to this file: where the link
    // itself is, so that deleting the file can take the link with it.
    SharedDirectory linkDirectory;
    std::string linkName;
};

// Which file, and as it was: enough to tell later whether a name still
// refers to it and whether it changed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct stat& info);

// A host path for kova, which names files on the host directly: the
// directory part is opened once here, the last component stays a name in
// it. With followLink, a final symbolic link is followed once, here, to the
// file it names. Throws PlatformFailure when the directory cannot be opened.
Location hostLocation(const std::filesystem::path& file, const char* what = "Cannot open",
                      bool followLink = false);

// The entry's status without following a link; nullopt when it is absent
// (or cannot be read).
std::optional<struct stat> statEntry(const Location& where);

// Tests: behave as on a kernel without openat2, or a file system without
// unnamed files, so that the fallbacks stay tested.
void forceResolveFallback(bool on);
bool resolveFallbackForced();
void forceNamedTemporaries(bool on);
bool namedTemporariesForced();

// openat2 beneath dir, symbolic links refused on the way; falls back to a
// component-by-component walk with O_NOFOLLOW where openat2 is missing.
// The path holds real names only: no "..", no links. -1 with errno set on
// failure.
int openBeneath(int dir, const std::string& path, int flags, mode_t mode = 0);

}  // namespace kova
