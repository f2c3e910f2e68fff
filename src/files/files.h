// SPDX-License-Identifier: Apache-2.0
// The DOS file layer: drive C is the directory the program was started in,
// and the user's DOS file specifications are mapped onto it. Files are
// numbered 1 and 2, as the program's commands use them.
//
// Every operation that fails for a reason the checks could not foresee
// throws PlatformFailure naming the error and the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/descriptors.h"
#include "files/read_file.h"
#include "files/system_calls.h"
#include "files/write_file.h"

namespace kova {

class OpenFiles;

// What became of a source the user asked to delete: gone, or kept because
// its name holds another file or it changed, because it was named through
// a symbolic link (the link's file is not deleted), or because it has
// other names (hard links) that would keep the plaintext.
enum class SourceDeletion { deleted, changed, throughLink, otherNames, writeProtected };

// What a commit has put on the disk when it returns. Each sync costs a
// journal commit, so a file is synced only where that protects something.
// A file that takes another's place is written out before it has the name
// whatever is asked here, so a power cut leaves the old file or the new
// one, whole.
enum class Durability {
    // Nothing more: the system writes the file out in its own time, as it
    // does cat's output.
    none,
    // The file and then its name: what may go next (a source) can go.
    contentsAndName,
};

// What a new file is, and what becomes of a file at its name: the policy
// its commit keeps. Every new file but a private one takes the name only
// once complete.
enum class TargetPolicy {
    // A file at the name when the target is opened counts as agreed to.
    replaceWhatIsThere,
    // The user agreed to replace the file that was there when asked.
    replaceAgreed,
    // The user agreed to no file: one that takes the free name meanwhile
    // stays, and the run ends with NameTaken.
    freeNameOnly,
    // Decryption only: a new owner-only file under its name from the start
    // (the display file), which must not exist yet.
    privateFile,
    // The same, an old file the user agreed to give up deleted first, once
    // the header has been accepted.
    privateFileOverOld,
};

inline bool privateTarget(TargetPolicy policy) {
    return policy == TargetPolicy::privateFile || policy == TargetPolicy::privateFileOverOld;
}

class Files {
public:
    // driveC: the host directory that is mounted as C:\. C:\ is also the
    // current directory and C: the current drive.
    explicit Files(std::filesystem::path driveC);
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // --- Names -------------------------------------------------------------
    // Maps a DOS specification onto the host. Backslash and slash separate
    // directories; each component matches case-insensitively (exact match
    // first, else the first match in sorted order); trailing blanks of a
    // name are ignored; "." and ".." work but never leave the drive's root.
    // The final component need not exist; it keeps the letters as typed
    // when nothing matches. Empty when the directory part does not resolve,
    // the drive is not mapped, or the text cannot name a file. A directory
    // on the way that cannot be read or searched is no answer: it throws
    // PlatformFailure, here and in every question below that resolves a
    // name, rather than pass a name that may be taken for a free one.
    std::optional<std::filesystem::path> hostPath(std::string_view spec) const;

    // The first regular file (read-only ones included) that the
    // specification names, as its DOS name; "" when there is none.
    // Directories, FIFOs, sockets and devices never count.
    std::string findFirstFile(std::string_view spec) const;

    // Whether the directory exists; an empty path is the current directory
    // and an empty drive the current drive. A drive that is not mapped, or a
    // text the host cannot take, does not exist.
    bool directoryExists(std::string_view drive, std::string_view path) const;

    // Whether both specifications name the same existing file (same device
    // and inode), so another spelling or a hard link counts too.
    bool sameFile(std::string_view a, std::string_view b) const;

    // Whether the typed name names something that is there but is no
    // regular file (a directory, a device, a dangling link), which no file
    // can be written over.
    bool namesOtherThanFile(std::string_view spec) const;

    // The device and inode of the regular file that the file specification names.
    std::optional<FileIdentity> identity(std::string_view spec) const;

    // Whether the regular file the typed name names is write-protected
    // (see isWriteProtected): the commands neither replace nor delete it.
    // A name that is a symbolic link is not: the commands replace or keep
    // the link itself and never write the file it leads to.
    bool writeProtected(std::string_view spec) const;
    // The same for a name already resolved.
    bool writeProtected(const Location& where) const;

    // The name resolved beneath drive C:'s root; what every open below
    // works on. Empty when the text names nothing.
    std::optional<Location> locate(std::string_view spec) const;

    // --- Files 1 and 2 -------------------------------------------------------
    // Every name is resolved once, at the open; the file's directory is held
    // from then on, so what happens to the path afterwards cannot move the
    // work elsewhere.
    //
    // The mode of a new file that holds plaintext or a key.
    static constexpr unsigned privateMode = 0600;
    // Read-write in place: an existing file keeps its contents and length;
    // an absent one is made unnamed with newMode (under the umask) and
    // takes its name at commitFile. Position 0.
    void openBinary(std::string_view spec, int number, unsigned newMode = 0666);
    // Read-only, for a source that is only read.
    void openForReading(std::string_view spec, int number);
    // A new, empty file that takes spec's name only when commitFile
    // completes it: until then it has no name (or, where the file system
    // cannot do that, a temporary one beside the target). It has its final
    // mode from the start: the old file's, else newMode under the umask.
    // Closing or destroying it uncommitted discards it and leaves the old
    // target alone. A file that appears at a name that was free is never
    // replaced: commitFile throws NameTaken.
    // mayReplace: what the user agreed to; unset, an existing file at the
    // time of the open counts as agreed.
    void openReplacement(std::string_view spec, int number, unsigned newMode = 0666,
                         std::optional<bool> mayReplace = std::nullopt);
    // A new private file (owner-only, exclusive, never through a symbolic
    // link). Throws PlatformFailure if the name is taken.
    void openNewPrivate(std::string_view spec, int number);

    // Fills the buffer from the position and advances; bytes past the end
    // read as 0. Buffered: byte-at-a-time use costs no system call per byte.
    void readBytes(int number, std::span<std::uint8_t> buffer);
    // Writes at the position and advances. Large writes go to a write-behind
    // thread; errors surface at a later call or at close.
    void writeBytes(int number, std::span<const std::uint8_t> bytes);
    std::int64_t fileLength(int number);
    std::int64_t filePosition(int number);
    // The file open as number, as it was when it was opened.
    FileIdentity fileIdentity(int number);

    // The open file as a handle read or written by position, for the
    // transform and kova's streams: valid until the file is closed. Every
    // byte written through the number before has reached the kernel; what
    // goes through the handle moves neither the position nor the length.
    ReadFile& readHandle(int number);
    WriteFile& writeHandle(int number);
    // Files 1 and 2 themselves, for what runs over them as over kova's.
    OpenFiles& slots();

    // Flushes, syncs as durability asks, and gives a new file its name
    // (over the target, for a replacement). Then closes.
    void commitFile(int number, Durability durability);
    // sync: the file and its name (contentsAndName), else nothing.
    void commitFile(int number, bool sync);
    // Closes; an uncommitted new file is discarded.
    void closeFile(int number);
    // A replacement takes the old file's mode, group and access list; where
    // the group or the list cannot be kept it is owner-only instead, and
    // this tells so for the file open as number, else the one last
    // committed as number.
    bool madeOwnerOnly(int number);
    void deleteFile(std::string_view spec);
    // Deletes the entry the name is: a symbolic link itself, not the file
    // it leads to.
    void deleteName(std::string_view spec);
    // Deletes the file last opened for reading as number, if the name it
    // was opened by still holds it unchanged (same device and inode, size
    // and modification time) and it is its only name. A file named through
    // a symbolic link is not deleted, nor the link; nor is a write-protected
    // one, which the DOS machine could not delete either.
    SourceDeletion deleteReadFile(int number);
    // Deletes the entry if it still holds the file made there; false, and
    // nothing touched, otherwise.
    bool deleteMadeFile(const Location& where, FileIdentity made);
    // The same opens as above, on a name already resolved: the work refuses
    // (NameChanged) when the entry no longer holds what was found.
    void openBinary(const Location& where, int number, unsigned newMode = 0666);
    void openForReading(const Location& where, int number);
    void openReplacement(const Location& where, int number, unsigned newMode, bool mayReplace);
    void openNewPrivate(const Location& where, int number);
    // A new file under policy: a private one (openNewPrivate), else a
    // replacement (openReplacement) that may take the place of what the
    // policy agrees to. A privateFileOverOld's old file is the caller's to
    // delete before.
    void openTarget(const Location& where, int number, TargetPolicy policy, unsigned newMode);

    // Tests: make a chosen system call of a run fail.
    void setFaultInjector(FaultInjector* injector);

    const std::filesystem::path& driveRoot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kova
