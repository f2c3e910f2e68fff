// SPDX-License-Identifier: Apache-2.0
// Files 1 and 2 over resolved names (or host paths, for kova): buffered,
// 64-bit, with write-behind; new files have no name until they are complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "files/descriptors.h"
#include "files/files.h"

namespace kova {

// The process's umask, read (and put back as it was).
mode_t currentUmask();

class OpenFiles {
public:
    // Kova's files, with calls of their own.
    OpenFiles();
    // A drive's files, through the drive's calls.
    explicit OpenFiles(SystemCalls& calls);
    ~OpenFiles();  // discards unfinished replacements
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;

    // See Files. newMode is the mode of a file that does not exist yet
    // (under the umask); a replacement takes the old file's mode. Without
    // mayReplace, a name taken by the time of commit throws NameTaken.
    void openBinary(const Location& file, int number, mode_t newMode = 0666);
    void openForReading(const Location& file, int number);
    // With keepOldMode false, newMode holds over an old file too (a key).
    void openReplacement(const Location& file, int number, mode_t newMode = 0666, bool mayReplace = true,
                         bool keepOldMode = true);
    void openNewPrivate(const Location& file, int number);
    // See Files.
    void openTarget(const Location& file, int number, TargetPolicy policy, mode_t newMode);
    // The same for host paths: the directory part is opened once here.
    void openBinary(const std::filesystem::path& file, int number, mode_t newMode = 0666);
    void openForReading(const std::filesystem::path& file, int number);
    void openReplacement(const std::filesystem::path& file, int number, mode_t newMode = 0666,
                         bool mayReplace = true, bool keepOldMode = true);
    void openNewPrivate(const std::filesystem::path& file, int number);
    void openTarget(const std::filesystem::path& file, int number, TargetPolicy policy, mode_t newMode);
    void readBytes(int number, std::span<std::uint8_t> buffer);
    void writeBytes(int number, std::span<const std::uint8_t> bytes);
    std::int64_t fileLength(int number);
    std::int64_t filePosition(int number);
    FileIdentity fileIdentity(int number);
    ReadFile& readHandle(int number);
    WriteFile& writeHandle(int number);
    void commitFile(int number, Durability durability);
    void commitFile(int number, bool sync);
    void closeFile(int number);
    // Whether the replacement open as number, else the one last committed
    // as number, was made owner-only because the old file's group or access
    // list could not be given to it.
    bool madeOwnerOnly(int number);
    void deleteFile(const Location& file);
    void deleteFile(const std::filesystem::path& file);
    // Deletes the file last opened for reading as number if its name still
    // holds that file, unchanged in size and modification time, and it has
    // no other name; otherwise nothing is deleted, and the result says why.
    SourceDeletion deleteReadFile(int number);
    // Deletes file's entry if it still holds the file made there (made);
    // false, and nothing touched, when it holds anything else.
    bool deleteMadeFile(const Location& file, FileIdentity made);
    void setFaultInjector(FaultInjector* injector);
    // New files take newMode under mask, which a caller that makes many
    // (a batch) reads once; without it each new file reads the umask.
    void assumeUmask(mode_t mask);
    // The calls the files are made through, for other descriptors of the
    // same run (kova's standard streams): one injector sees them all.
    SystemCalls& calls();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kova
