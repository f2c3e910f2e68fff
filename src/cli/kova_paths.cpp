// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure.h"
#include "cli/kova_cli.h"
#include "cli/kova_commands.h"
#include "cli/kova_io.h"
#include "cli/kova_messages.h"
#include "files/write_protection.h"

namespace kova::cli {

std::optional<FileIdentity> regularFileIdentity(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return kova::identityOf(info);
}

std::optional<FileIdentity> identityOfPath(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return regularFileIdentity(info);
}

std::optional<FileIdentity> identityOfDescriptor(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
    return regularFileIdentity(info);
}

// A closed standard stream named by "-" would hand its number to the next
// file opened, which would then be read or written in its place.
void requireOpen(int fd, const char* name) {
    if (fd < 0 || ::fcntl(fd, F_GETFD) == -1) throw Refusal{std::string(name) + " is closed"};
}

// Whether fd is a pipe or socket whose reader has gone.
bool readerGone(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return false;
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

// Refuses an output name that holds something kova never replaces: a
// directory, a device. Whether an existing file may go is asked later, once
// the refusals that --force cannot lift have been made.
OutputName checkOutputName(const std::string& file) {
    struct stat link {};
    if (::lstat(file.c_str(), &link) != 0) {
        if (errno == ENOENT) return {};
        throw PlatformFailure("Cannot open", file, errno);
    }
    struct stat info {};
    const bool resolved = ::stat(file.c_str(), &info) == 0;
    // A symbolic link to nowhere is a name like any other file's.
    if (resolved ? !S_ISREG(info.st_mode) : !S_ISLNK(link.st_mode))
        throw Refusal{q(file) + ": not a regular file; kova replaces only files (- is standard output)"};
    // A link is replaced itself, so the file it leads to is not at stake.
    return {true, resolved ? regularFileIdentity(info) : std::nullopt,
            !S_ISLNK(link.st_mode) && isWriteProtected(AT_FDCWD, file)};
}

void refuseExisting(const std::string& shown, const OutputName& output, bool force) {
    if (!output.exists || force) return;
    // As cp: only --force replaces a file that is write-protected.
    throw Refusal{shown + (output.writeProtected ? ": write-protected" : ": already exists") +
                  " (--force replaces it)"};
}

bool isStream(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

LoadedTable readAnyTable(const std::string& file, const KovaStreams& io, bool stdinIsData) {
    if (file.empty()) throw Refusal{"--table: the file name is empty"};
    LoadedTable loaded;
    if (file == "-") {
        if (stdinIsData)
            throw Refusal{"--table: standard input is the data here; give the table by name, or as <(...)"};
        requireOpen(io.inputFd, "standard input");
        loaded.shown = "standard input";
        loaded.file = readTableFrom(io.inputFd, loaded.shown, io.faults);
        // Through "-" there is no file name, even for a file.
        loaded.fromStream = true;
    } else if (isStream(file)) {
        loaded.shown = q(file);
        // /dev/stdin and /dev/fd/0 by another name.
        struct stat named {};
        struct stat data {};
        if (stdinIsData && ::stat(file.c_str(), &named) == 0 && io.inputFd >= 0 &&
            ::fstat(io.inputFd, &data) == 0 && named.st_dev == data.st_dev && named.st_ino == data.st_ino)
            throw Refusal{"--table: " + loaded.shown +
                          " is standard input, the data here; give the table by name, or as <(...)"};
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw PlatformFailure("Cannot open", file, errno);
        try {
            loaded.file = readTableFrom(fd, file, io.faults);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        loaded.fromStream = true;
    } else {
        loaded.shown = q(file);
        loaded.file = readTable(file, io.faults);
    }
    return loaded;
}

std::unique_ptr<InputSource> openSource(const std::string& input, OpenFiles& files, const KovaStreams& io,
                                        std::optional<FileIdentity> checked, std::optional<bool> stream) {
    if (checked) return std::make_unique<FileSource>(files, input, checked);
    if (input == "-") {
        requireOpen(io.inputFd, "standard input");
        return std::make_unique<DescriptorSource>(files.calls(), io.inputFd, "standard input");
    }
    if (stream ? *stream : isStream(input)) {
        const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        // Opening a FIFO waits for its writer; a stop ends that wait.
        if (fd < 0 && errno == EINTR) throwIfStopped();
        if (fd < 0) throw PlatformFailure("Cannot open", input, errno);
        return std::make_unique<DescriptorSource>(files.calls(), fd, input, true);
    }
    return std::make_unique<FileSource>(files, input);
}

}  // namespace kova::cli
