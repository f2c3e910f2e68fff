// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ostream>
#include <utility>

#include "base/failure.h"
#include "cipher/transform.h"
#include "cli/kova_cli.h"
#include "text/cell_font.h"
#include "text/utf8.h"

namespace kova {

namespace {

// Blocks of the body: large enough that a system call moves a lot, aligned
// to the source file's own offsets so the kernel copies whole pages.
constexpr std::size_t streamBlockSize = std::size_t{1} << 20;

volatile std::sig_atomic_t stopSignal = 0;

// The file layer starts its write-behind thread inside a write; with the
// stop signals held there, they always reach this thread, whose blocking
// reads they must interrupt.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : stopSignals) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// Waits until fd is ready, for a descriptor that its owner made
// non-blocking, or until a stop arrives, which throws. The stop signals are
// let in only inside the wait, so one that comes just before it cannot be
// slept through; the timeout covers one taken by another thread.
void waitFor(SystemCalls& calls, const std::filesystem::path& name, int fd, short events) {
    sigset_t stops, outside;
    sigemptyset(&stops);
    for (const int signal : stopSignals) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &outside);
    sigset_t inside = outside;
    for (const int signal : stopSignals) sigdelset(&inside, signal);
    int err = 0;
    if (stopSignal == 0) {
        pollfd entry{fd, events, 0};
        const timespec timeout{1, 0};
        if (calls.waitReady(name, &entry, &timeout, &inside) < 0 && errno != EINTR) err = errno;
    }
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    throwIfStopped();
    if (err) throw PlatformFailure(events == POLLIN ? "Cannot read" : "Cannot write", name.string(), err);
}

// A pipe that holds a whole block lets both ends run with fewer switches.
// Only a capacity; a pipe that refuses keeps its own.
void widenPipe(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(streamBlockSize));
}

}  // namespace

void requestStop(int signal) { stopSignal = signal; }
int stopRequested() { return stopSignal; }

int signalToEndBy(int status, std::ostream& err) {
    const int signal = stopSignal;
    if (signal == 0) return 0;
    if (status != kovaSuccess) return signal;
    err << "kova: the stop came after the work was complete\n";
    return 0;
}

void throwIfStopped() {
    if (stopSignal != 0) throw StopRequested{};
}

TableRead readTable(const std::filesystem::path& file, FaultInjector* faults) {
    OpenFiles files;
    files.setFaultInjector(faults);
    files.openForReading(file, sourceFileNumber);
    TableRead result = readTable(files.fileLength(sourceFileNumber), [&](std::span<std::uint8_t> out) {
        files.readBytes(sourceFileNumber, out);
        return out.size();
    });
    files.closeFile(sourceFileNumber);
    return result;
}

TableRead readTableFrom(int fd, const std::string& name, FaultInjector* faults) {
    SystemCalls calls;
    calls.setInjector(faults);
    const std::filesystem::path shown(name);
    return readTable(std::nullopt, [&](std::span<std::uint8_t> out) -> std::size_t {
        for (;;) {
            throwIfStopped();
            const ssize_t done = calls.read(shown, fd, out.data(), out.size());
            if (done >= 0) return static_cast<std::size_t>(done);
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                waitFor(calls, shown, fd, POLLIN);
            else if (errno != EINTR)
                throw PlatformFailure("Cannot read", name, errno);
        }
    });
}

FileSource::FileSource(OpenFiles& files, const std::filesystem::path& file,
                       std::optional<FileIdentity> expected)
    : files_(files) {
    if (expected) {
        Location where = hostLocation(file, "Cannot open");
        where.found = expected;
        where.foundType = S_IFREG;
        files_.openForReading(where, sourceFileNumber);
    } else {
        files_.openForReading(file, sourceFileNumber);
    }
    slot_.emplace(files_, sourceFileNumber);
}

namespace {

struct stat statusOf(ReadFile& file) {
    struct stat info {};
    raiseIf(file.status(info));
    return info;
}

}  // namespace

FileTimes FileSource::times() {
    const struct stat info = statusOf(files_.readHandle(sourceFileNumber));
    return {info.st_atim, info.st_mtim};
}

mode_t FileSource::mode() { return statusOf(files_.readHandle(sourceFileNumber)).st_mode & 0777; }

DescriptorSource::DescriptorSource(SystemCalls& calls, int fd, std::string name, bool owned)
    : calls_(calls), fd_(fd), name_(std::move(name)), owned_(owned) {
    struct stat info {};
    if (calls_.fstat(name_, fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t at = calls_.seek(name_, fd_, 0, SEEK_CUR);
        if (at >= 0) known_ = std::max<std::int64_t>(info.st_size - at, 0);
    }
    widenPipe(fd_);
}

DescriptorSource::~DescriptorSource() {
    if (owned_) ::close(fd_);
}

std::optional<PositionalRead> DescriptorSource::positional() {
    if (!known_) return std::nullopt;
    const off_t at = calls_.seek(name_, fd_, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    const std::int64_t rest = *remaining();
    file_ = ReadFile(calls_, fd_, name_, at + rest, {});
    // Where a plain read would leave it, for whoever reads on.
    calls_.seek(name_, fd_, rest, SEEK_CUR);
    position_ += rest;
    return PositionalRead{&file_, at, rest};
}

std::optional<std::int64_t> DescriptorSource::remaining() const {
    if (!known_) return std::nullopt;
    return std::max<std::int64_t>(*known_ - position_, 0);
}

std::size_t DescriptorSource::read(std::uint8_t* data, std::size_t size) {
    std::size_t total = 0;
    while (total < size && !ended_) {
        const std::size_t got = readSome(data + total, size - total);
        total += got;
    }
    return total;
}

std::size_t DescriptorSource::readSome(std::uint8_t* data, std::size_t size) {
    std::size_t total = 0;
    while (total == 0 && size > 0 && !ended_) {
        throwIfStopped();
        const ssize_t done = calls_.read(name_, fd_, data + total, size - total);
        if (done > 0) {
            total += static_cast<std::size_t>(done);
        } else if (done == 0) {
            ended_ = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(calls_, name_, fd_, POLLIN);
        } else if (errno != EINTR) {
            throw PlatformFailure("Cannot read", name_, errno);
        }
    }
    position_ += static_cast<std::int64_t>(total);
    return total;
}

FileSink::FileSink(OpenFiles& files, const std::filesystem::path& file, mode_t newMode, bool replace,
                   bool sync)
    : SlotSink(files, targetFileNumber), sync_(sync) {
    files_.openTarget(file, targetFileNumber,
                      replace ? TargetPolicy::replaceAgreed : TargetPolicy::freeNameOnly, newMode);
}

void FileSink::write(const std::uint8_t* data, std::size_t size) {
    const StopSignalsHeld held;
    SlotSink::write(data, size);
}

void FileSink::commit() {
    // A stop that came during the last block still leaves the old file.
    throwIfStopped();
    if (times_ || mode_) {
        // The handle comes with every byte written: no later write dates
        // the file again.
        WriteFile& file = files_.writeHandle(targetFileNumber);
        const timespec both[2] = {times_ ? times_->accessed : timespec{},
                                  times_ ? times_->modified : timespec{}};
        if (times_) raiseIf(file.setTimes(both));
        // Owner-only, since the old file's group could not be kept: the
        // chosen mode must not open it to the group or the others.
        const mode_t mode =
            mode_ && files_.madeOwnerOnly(targetFileNumber) ? *mode_ & S_IRWXU : mode_.value_or(0);
        if (mode_) raiseIf(file.setMode(mode));
    }
    // The file layer writes out a file that takes another's place before
    // it has the name, at the moment it finds the name taken, so a power
    // cut cannot leave an empty file where the old one was. Its name need
    // not be on the disk: the old file or the new one stays whole either
    // way. A new name replaces nothing; it is written out as cat's output
    // is. Only a source that is to go next needs the file and its name on
    // the disk before that.
    files_.commitFile(targetFileNumber, sync_ ? Durability::contentsAndName : Durability::none);
}

DescriptorSink::DescriptorSink(SystemCalls& calls, int fd, std::string name)
    : calls_(calls), fd_(fd), name_(std::move(name)) {
    widenPipe(fd_);
}

std::optional<PositionalWrite> DescriptorSink::positional(std::int64_t length) {
    struct stat info {};
    // A positional write to a file opened for appending lands at its end
    // whatever the offset given, so those take the plain writes.
    const int flags = calls_.getFlags(name_, fd_);
    if (calls_.fstat(name_, fd_, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || (flags & O_APPEND))
        return std::nullopt;
    const off_t at = calls_.seek(name_, fd_, 0, SEEK_CUR);
    if (at < 0) return std::nullopt;
    file_ = WriteFile(calls_, fd_, name_);
    calls_.seek(name_, fd_, length, SEEK_CUR);
    return PositionalWrite{&file_, at};
}

void DescriptorSink::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = calls_.write(name_, fd_, data, size);
        if (done > 0) {
            data += done;
            size -= static_cast<std::size_t>(done);
            // A stop that cut the write short leaves no EINTR behind.
            if (size > 0) throwIfStopped();
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(calls_, name_, fd_, POLLOUT);
        } else if (done < 0 && errno == EINTR) {
            throwIfStopped();
        } else {
            throw PlatformFailure("Cannot write", name_, done < 0 ? errno : EIO);
        }
    }
}

namespace {

// Characters a terminal shows for UTF-8 text: every byte but a
// continuation byte.
std::size_t shownWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The first width characters of text, never half of one.
std::string firstCharacters(std::string_view text, std::size_t width) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && seen++ == width) break;
    }
    return std::string(text.substr(0, at));
}

}  // namespace

void DosTextSink::write(const std::uint8_t* data, std::size_t size) {
    converted_.clear();
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (carriageReturn_ && b != '\n') converted_.push_back('\r');
        carriageReturn_ = b == '\r';
        if (carriageReturn_) continue;
        if (b < 0x80)
            converted_.push_back(static_cast<char>(b));
        else
            appendUtf8(converted_, cp437ToUnicode(b));
    }
    inner_.write(reinterpret_cast<const std::uint8_t*>(converted_.data()), converted_.size());
}

void DosTextSink::commit() {
    if (carriageReturn_) {
        const std::uint8_t cr = '\r';
        inner_.write(&cr, 1);
        carriageReturn_ = false;
    }
    inner_.commit();
}

ProgressBar::ProgressBar(std::ostream& err, std::string label, std::optional<std::int64_t> total,
                         bool terminal, std::size_t columns)
    : err_(err), label_(std::move(label)) {
    enabled_ = terminal && total && *total > threshold;
    if (enabled_) total_ = *total;
    // " [", the cells, "] 100%", and the last column left free: a line
    // that fills it wraps on some terminals.
    constexpr std::size_t frame = 2 + 6 + 1;
    constexpr std::size_t fewestCells = 10;
    const std::size_t room = columns > frame + fewestCells ? columns - frame : fewestCells;
    if (shownWidth(label_) + fewestCells > room) {
        const std::size_t keep = room > fewestCells + 3 ? room - fewestCells - 3 : 0;
        label_ = firstCharacters(label_, keep) + "...";
    }
    cells_ = static_cast<int>(std::min<std::size_t>(30, room - shownWidth(label_)));
    enabled_ = enabled_ && columns >= frame + fewestCells + 3;
}

ProgressBar::~ProgressBar() {
    if (shown_ >= 0) err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
}

void ProgressBar::clear() {
    if (shown_ < 0) return;
    err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    shown_ = -1;
}

void ProgressBar::update(std::int64_t done) {
    if (!enabled_) return;
    done += base_;
    const int permille = static_cast<int>(std::min<std::int64_t>(done, total_) * 1000 / total_);
    // One redraw per percent at most: a terminal over SSH is slow.
    if (shown_ >= 0 && permille / 10 == shown_ / 10) return;
    shown_ = permille;
    const int cells = cells_;
    const int full = permille * cells / 1000;
    std::string line = label_ + " [" + std::string(static_cast<std::size_t>(full), '#') +
                       std::string(static_cast<std::size_t>(cells - full), ' ') + "] " +
                       std::to_string(permille / 10) + "%";
    width_ = std::max(width_, shownWidth(line));
    err_ << '\r' << line << std::flush;
}

}  // namespace kova
