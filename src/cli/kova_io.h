// SPDX-License-Identifier: Apache-2.0
// The byte streams of a kova run: files through the program's file layer
// (replace on completion), standard input and output through plain loops.
// The run over them is the one the window's commands make too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "cipher/cipher_run.h"
#include "cipher/slot_streams.h"
#include "files/open_files.h"
#include "table/translation_table.h"

namespace kova {

// Thrown at the next block once a stop has been requested.
struct StopRequested {};
void throwIfStopped();

// A table file by its host name, through the file layer.
TableRead readTable(const std::filesystem::path& file, FaultInjector* faults);

// The same from a descriptor that has no length to ask (a pipe, a shell's
// <(...)), its reads asking faults first.
TableRead readTableFrom(int fd, const std::string& name, FaultInjector* faults);

class FileSource;

// What kova reads: a named file or a stream.
class InputSource : public ByteSource {
public:
    // A named file that was opened for reading: what it can tell of itself
    // (its times, its mode) and whether it may be deleted. None for a stream.
    virtual FileSource* namedFile() { return nullptr; }
};

// What an output takes over from the file it was made from.
struct FileTimes {
    timespec accessed;
    timespec modified;
};

// A regular file, as file 1 of files, read as the window's runs read theirs.
class FileSource : public InputSource {
public:
    // With expected, a final link is not followed and the file opened must
    // be the one checked (NameChanged otherwise).
    FileSource(OpenFiles& files, const std::filesystem::path& file,
               std::optional<FileIdentity> expected = std::nullopt);
    // The file's times and permission bits as they are now.
    FileTimes times();
    mode_t mode();
    std::size_t read(std::uint8_t* data, std::size_t size) override { return slot_->read(data, size); }
    std::size_t readSome(std::uint8_t* data, std::size_t size) override {
        return slot_->readSome(data, size);
    }
    std::optional<std::int64_t> remaining() const override { return slot_->remaining(); }
    std::int64_t position() const override { return slot_->position(); }
    bool mayBlock() const override { return false; }
    std::optional<SourceDeletion> deleteIfUnchanged() override { return slot_->deleteIfUnchanged(); }
    FileSource* namedFile() override { return this; }
    std::optional<PositionalRead> positional() override { return slot_->positional(); }

private:
    OpenFiles& files_;
    std::optional<SlotSource> slot_;  // once the file is open
};

// A descriptor read to its end: standard input, a pipe, a device.
class DescriptorSource : public InputSource {
public:
    // An owned descriptor is closed with the source. Its calls go through
    // calls (those of the run's files, so one injector sees them all).
    DescriptorSource(SystemCalls& calls, int fd, std::string name, bool owned = false);
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;
    std::size_t read(std::uint8_t* data, std::size_t size) override;
    std::size_t readSome(std::uint8_t* data, std::size_t size) override;
    std::optional<std::int64_t> remaining() const override;
    std::int64_t position() const override { return position_; }
    bool mayBlock() const override { return !known_; }
    // A regular file (kova -t T < file) is read by position too.
    std::optional<PositionalRead> positional() override;

private:
    SystemCalls& calls_;
    int fd_;
    std::filesystem::path name_;
    bool owned_;
    ReadFile file_;                      // the rest, once handed over
    std::optional<std::int64_t> known_;  // a regular file's length at the start
    std::int64_t position_ = 0;
    bool ended_ = false;
};

// A new file with no name yet in the output's directory, as file 2 of
// files, with its final mode from the start (newMode under the umask, or
// the mode of the file it replaces). It is synced and takes the name only
// at commit; a run that ends without one leaves nothing. Without replace, a
// name that another file took meanwhile stays that file's: commit throws
// NameTaken.
class FileSink : public SlotSink {
public:
    // sync: on the disk before it has its name, as an output must be before
    // its source is deleted. One that replaces a file is synced anyway.
    FileSink(OpenFiles& files, const std::filesystem::path& file, mode_t newMode, bool replace, bool sync);
    void write(const std::uint8_t* data, std::size_t size) override;
    // Given to the file once its last byte is written, before it is named.
    void keepTimes(const FileTimes& times) { times_ = times; }
    void setMode(mode_t mode) { mode_ = mode; }
    void commit() override;

private:
    bool sync_;
    std::optional<FileTimes> times_;
    std::optional<mode_t> mode_;
};

// Standard output: every byte written, whatever the pipe takes per call.
class DescriptorSink : public ByteSink {
public:
    // Its calls go through calls, as DescriptorSource's.
    DescriptorSink(SystemCalls& calls, int fd, std::string name);
    void write(const std::uint8_t* data, std::size_t size) override;
    void commit() override {}
    // A regular file (> file, not >>) is written by position too, from
    // where its offset stands; the offset ends after the bytes.
    std::optional<PositionalWrite> positional(std::int64_t length) override;

private:
    SystemCalls& calls_;
    int fd_;
    std::filesystem::path name_;
    WriteFile file_;
};

// DOS text made readable on the host: every byte from 0x80 up as the
// character code page 437 gives it, in UTF-8, and CR LF as LF. A CR alone
// stays. Bytes below 0x80 are ASCII on both sides.
class DosTextSink : public ByteSink {
public:
    explicit DosTextSink(ByteSink& inner) : inner_(inner) {}
    void write(const std::uint8_t* data, std::size_t size) override;
    void commit() override;

private:
    ByteSink& inner_;
    bool carriageReturn_ = false;  // the last byte written was a CR
    std::string converted_;
};

// A bar on a terminal's line, for inputs long enough to wait for.
class ProgressBar {
public:
    static constexpr std::int64_t threshold = std::int64_t{16} << 20;
    // The line stays within columns (a terminal's width), so that it never
    // wraps: the label is cut first, then the bar narrowed.
    ProgressBar(std::ostream& err, std::string label, std::optional<std::int64_t> total, bool terminal,
                std::size_t columns = 80);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(std::int64_t done);
    // Several inputs under one bar: done counts from the bytes of the
    // inputs before this one.
    void setBase(std::int64_t base) { base_ = base; }
    // Wipes the line so that a message can take it; the next update draws
    // the bar again.
    void clear();

private:
    std::ostream& err_;
    std::string label_;
    std::int64_t total_ = 0;
    std::int64_t base_ = 0;
    bool enabled_ = false;
    int shown_ = -1;  // permille on the line
    std::size_t width_ = 0;
    int cells_ = 30;
};

}  // namespace kova
