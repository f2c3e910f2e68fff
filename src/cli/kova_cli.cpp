// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cipher/byte_map.h"
#include "cipher/file_header.h"
#include "cli/kova_io.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "table/translation_table.h"

namespace kova {

namespace fs = std::filesystem;

namespace {

// Input or usage that kova will not take: exit status 2.
struct Refusal {
    std::string message;
};

// Standard output's reader went away: the run ends as cat does, by SIGPIPE.
struct PipeClosed {};

std::string capitals(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), capital);
    return result;
}

// The final component of a table file's name, before it is cut.
std::string_view namePart(std::string_view tableFile) {
    tableFile = trimBlanks(tableFile);
    const auto mark = tableFile.find_last_of("\\/:");
    return mark == std::string_view::npos ? tableFile : tableFile.substr(mark + 1);
}

// The length of a UTF-8 sequence at the start of text that a terminal shows
// as one printable character (U+00A0 and up); 0 for anything else, C1
// controls and malformed bytes included.
std::size_t printableSequence(std::string_view text) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (b(i) & 0x3fu);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0xa0, 0x800, 0x10000};
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// The $'...' escape of a byte that must not reach a terminal as it is.
std::string byteEscape(unsigned char b) {
    switch (b) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        case 0x1b:
            return "\\E";
        default: {
            std::string octal = "\\";
            for (const int shift : {6, 3, 0}) octal.push_back(static_cast<char>('0' + ((b >> shift) & 7)));
            return octal;
        }
    }
}

bool needsNoQuotes(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               std::string_view("._/+-:,@%=").find(c) != std::string_view::npos;
    });
}

}  // namespace

std::string quoted(std::string_view name, bool always) {
    if (!always && needsNoQuotes(name)) return std::string(name);
    std::string result;
    bool inQuotes = false;
    bool inEscape = false;
    auto enter = [&](bool quotes) {
        if (inEscape && !quotes) return;
        if (inQuotes && quotes) return;
        if (inQuotes || inEscape) result.push_back('\'');
        inQuotes = quotes;
        inEscape = !quotes;
        result += quotes ? "'" : "$'";
    };
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x20 && b < 0x7f && b != '\'') {
            enter(true);
            result.push_back(name[i++]);
        } else if (const std::size_t length = b >= 0x80 ? printableSequence(name.substr(i)) : 0) {
            enter(true);
            result.append(name.substr(i, length));
            i += length;
        } else if (b == '\'') {
            if (inQuotes || inEscape) result.push_back('\'');
            inQuotes = inEscape = false;
            result += "\\'";
            ++i;
        } else {
            enter(false);
            result += byteEscape(b);
            ++i;
        }
    }
    if (inQuotes || inEscape) result.push_back('\'');
    return result.empty() ? "''" : result;
}

std::string gnuMessage(std::string message, std::vector<std::string> names) {
    // "Cannot", "A subcommand", but not "KOVA".
    if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' &&
        ((message[1] >= 'a' && message[1] <= 'z') || message[1] == ' '))
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    // Longest first: a name that holds another is quoted whole.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& name : names) {
        if (name.empty()) continue;
        const std::string plain = " " + name + ": ";
        if (const auto at = message.find(plain); at != std::string::npos) {
            message.replace(at, plain.size(), " " + kova::quoted(name) + ": ");
            break;
        }
    }
    return message;
}

namespace {

std::string q(std::string_view name) { return kova::quoted(name); }

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

// Only regular files count: standard input and output on one terminal or
// one pipe are not the same file in any sense that matters.
std::optional<Identity> identityOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

std::optional<Identity> identityOfPath(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return identityOf(info);
}

std::optional<Identity> identityOfDescriptor(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
    return identityOf(info);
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

struct OutputName {
    bool exists = false;
    std::optional<Identity> identity;  // an existing regular file's
};

// Refuses an output name that holds something kova never replaces: a
// directory, a device. Whether an existing file may go is asked later, once
// the refusals that --force cannot lift have been made.
OutputName checkOutputName(const std::string& file) {
    struct stat link {};
    if (::lstat(file.c_str(), &link) != 0) {
        if (errno == ENOENT) return {};
        throw PlatformFailure(describeError("Cannot open", file, errno));
    }
    struct stat info {};
    const bool resolved = ::stat(file.c_str(), &info) == 0;
    // A symbolic link to nowhere is a name like any other file's.
    if (resolved ? !S_ISREG(info.st_mode) : !S_ISLNK(link.st_mode))
        throw Refusal{q(file) + ": not a regular file; kova replaces only files (- is standard output)"};
    return {true, resolved ? identityOf(info) : std::nullopt};
}

void refuseExisting(const std::string& shown, const OutputName& output, bool force) {
    if (output.exists && !force) throw Refusal{shown + ": already exists (--force replaces it)"};
}

std::string headerNameOption(const std::string& name) {
    const std::string normal = capitals(trimBlanks(name));
    if (normal.empty()) throw Refusal{"--name: the table name is empty"};
    if (normal.size() > tableNameSize)
        throw Refusal{"--name: " + q(name) + " is longer than " + std::to_string(tableNameSize) +
                      " characters"};
    return normal;
}

std::string tableCheckReason(const TableFile& table) {
    if (table.check == TableFileCheck::tooShort)
        return "shorter than 256 bytes (" + std::to_string(table.length) + " bytes)";
    return "a byte value occurs twice in its first 256 bytes";
}

// A name that is not a regular file or a directory: a pipe, a device, a
// shell's <(...) as /dev/fd/N.
bool isStream(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// A table from a file, from standard input ("-") or from a pipe by name.
// A pipe can be read once only, so a run reads its table once.
struct LoadedTable {
    TableFile file;
    bool fromStream = false;  // no file name to give a table name
    std::string shown;        // the table as messages name it
};

LoadedTable readAnyTable(const std::string& file, const KovaStreams& io, bool stdinIsData) {
    if (file.empty()) throw Refusal{"--table: the file name is empty"};
    LoadedTable loaded;
    if (file == "-") {
        if (stdinIsData)
            throw Refusal{"--table: standard input is the data here; give the table by name, or as <(...)"};
        requireOpen(io.inputFd, "standard input");
        loaded.shown = "standard input";
        loaded.file = readTableFrom(io.inputFd, loaded.shown);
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
        if (fd < 0) throw PlatformFailure(describeError("Cannot open", file, errno));
        try {
            loaded.file = readTableFrom(fd, file);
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

// IN as a source: standard input, a file as file 1, or a pipe or device by
// name (a shell's <(...)), read to its end.
std::unique_ptr<ByteSource> openSource(const std::string& input, OpenFiles& files, const KovaStreams& io) {
    if (input == "-") {
        requireOpen(io.inputFd, "standard input");
        return std::make_unique<DescriptorSource>(io.inputFd, "standard input");
    }
    if (isStream(input)) {
        const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        // Opening a FIFO waits for its writer; a stop ends that wait.
        if (fd < 0 && errno == EINTR) throwIfStopped();
        if (fd < 0) throw PlatformFailure(describeError("Cannot open", input, errno));
        return std::make_unique<DescriptorSource>(fd, input, true);
    }
    return std::make_unique<FileSource>(files, input);
}

// --- table new ---------------------------------------------------------------

int tableNew(const std::string& file, bool force, bool quiet, const KovaStreams& io) {
    if (file == "-") throw Refusal{"table new: a table is written to a file, not to standard output"};
    if (file.empty()) throw Refusal{"table new: the file name is empty"};
    refuseExisting(q(file), checkOutputName(file), force);
    {
        // Made unnamed and owner-only, synced, and named only when whole;
        // without force a name taken meanwhile is never replaced.
        OpenFiles files;
        files.setFaultInjector(io.faults);
        auto bytes = tableFileBytes(drawTable());
        files.openReplacement(fs::path(file), 1, Files::privateMode, force, false);
        files.writeBytes(1, bytes);
        bytes.fill(0);
        throwIfStopped();
        try {
            files.commitFile(1, true);
        } catch (const NameTaken&) {
            throw Refusal{q(file) + ": already exists (--force replaces it)"};
        }
    }

    if (quiet) return kovaSuccess;
    const std::string name = headerNameFor(file);
    if (name.empty())
        io.err << "kova: note: " << q(file) << " gives no table name; encrypt and decrypt need --name\n";
    else if (namePart(file).size() > tableNameSize)
        io.err << "kova: note: the header names this table \"" << printable(name) << "\", the first "
               << tableNameSize << " characters of its file's name\n";
    return kovaSuccess;
}

// --- encrypt, decrypt --------------------------------------------------------

struct CipherArgs {
    std::string table;
    std::optional<std::string> name;
    std::vector<std::string> files;
    bool force = false;
    bool batch = false;
    bool remove = false;
    bool quiet = false;
    std::optional<std::string> suffix;
};

constexpr const char* defaultSuffix = ".kov";

// What every file of a run shares: the table, read once, and the header.
struct CipherRun {
    bool encrypting = true;
    const CipherArgs& args;
    const KovaStreams& io;
    LoadedTable table;
    std::optional<Identity> tableIdentity;
    std::string currentHeader = initialHeader();
    std::string headerName;
};

// One input and its output; "-" is a standard stream.
struct Job {
    std::string input;
    std::string output;
};

std::string shownName(const std::string& file, const char* stream) { return file == "-" ? stream : q(file); }

// The names a failure of this job may carry, to be quoted in its message.
std::vector<std::string> namesOf(const CipherRun& run, const Job& job) {
    return {run.args.table, job.input, job.output};
}

// Only a regular file named as itself is deleted: not a stream, not the
// link that names one.
bool isPlainFile(const std::string& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int reportFailure(const KovaStreams& io, ProgressBar* progress, const std::string& message, int status);

// A batch's sources to delete, held until their outputs are on the disk
// together: one syncfs per file system for the group, where one fsync of
// each output and of its directory took most of a small file's time.
class DeleteGroup {
public:
    DeleteGroup() {
        // Each held source keeps its descriptors open (three): the soft
        // limit is raised as far as the hard one allows, and a group stays
        // well inside it. Each sync costs a journal commit, so the fewer
        // groups the better.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
            rlimit raised = limit;
            raised.rlim_cur =
                limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(limit.rlim_max, wanted);
            if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        if (limit.rlim_cur != RLIM_INFINITY)
            most_ = std::clamp<std::size_t>((static_cast<std::size_t>(limit.rlim_cur) / 2) / 4, 1, most_);
    }
    ~DeleteGroup() {
        for (const auto& [name, fd] : directories_) ::close(fd);
    }
    DeleteGroup(const DeleteGroup&) = delete;
    DeleteGroup& operator=(const DeleteGroup&) = delete;

    // Before an output is written: its directory opened now, so the sync
    // reports every write error on its file system from here on.
    void expect(const std::string& output) {
        const std::string parent = fs::path(output).parent_path().string();
        if (directories_.count(parent)) return;
        const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw PlatformFailure(describeError("Cannot open", output, errno));
        directories_[parent] = fd;
    }

    struct Source {
        std::unique_ptr<OpenFiles> files;
        std::unique_ptr<ByteSource> source;  // a FileSource of files
        std::string input, output, inputName;
    };
    void add(Source source) { sources_.push_back(std::move(source)); }
    bool full() const { return sources_.size() >= most_; }

    // Syncs the outputs' file systems, then deletes the sources of the
    // outputs that are on the disk. The worst status.
    int finish(const KovaStreams& io, ProgressBar& progress) {
        std::map<dev_t, int> synced;  // device: errno of its sync
        std::map<std::string, int> errors;
        for (const auto& [parent, fd] : directories_) {
            struct stat info {};
            int err = ::fstat(fd, &info) == 0 ? 0 : errno;
            if (err == 0 && synced.count(info.st_dev)) {
                err = synced[info.st_dev];
            } else if (err == 0) {
                if (io.faults) err = io.faults->before(FaultInjector::Call::sync, parent);
                if (err == 0 && ::syncfs(fd) != 0) err = errno;
                synced[info.st_dev] = err;
            }
            errors[parent] = err;
        }
        int worst = kovaSuccess;
        for (auto& s : sources_) {
            try {
                if (const int err = errors[fs::path(s.output).parent_path().string()])
                    throw PlatformFailure(describeError("Cannot write", s.output, err) + "; " + s.inputName +
                                          " kept");
                if (!static_cast<FileSource&>(*s.source).deleteIfUnchanged())
                    throw PlatformFailure(s.inputName + ": changed while it was read; kept");
            } catch (const PlatformFailure& failure) {
                worst = std::max(worst,
                                 reportFailure(io, &progress, gnuMessage(failure.what(), {s.input, s.output}),
                                               kovaFailed));
            }
        }
        sources_.clear();
        for (const auto& [name, fd] : directories_) ::close(fd);
        directories_.clear();
        return worst;
    }

private:
    static constexpr rlim_t wanted = 65536;
    std::size_t most_ = 4096;
    std::map<std::string, int> directories_;
    std::vector<Source> sources_;
};

void cipherJob(const CipherRun& run, const Job& job, ProgressBar* shared, DeleteGroup* group = nullptr) {
    const KovaStreams& io = run.io;
    const bool fromStdin = job.input == "-";
    const bool toStdout = job.output == "-";
    const std::string inputName = shownName(job.input, "standard input");
    const std::string outputName = shownName(job.output, "standard output");

    if (toStdout) requireOpen(io.outputFd, "standard output");
    const OutputName target =
        toStdout ? OutputName{false, identityOfDescriptor(io.outputFd)} : checkOutputName(job.output);
    const auto input = fromStdin ? identityOfDescriptor(io.inputFd) : identityOfPath(job.input);
    if (target.identity && input == target.identity)
        throw Refusal{inputName + " and " + outputName + " are the same file"};
    if (target.identity && run.tableIdentity == target.identity)
        throw Refusal{outputName + " is the table file " + run.table.shown};
    refuseExisting(outputName, target, run.args.force);
    if (toStdout && run.encrypting && ::isatty(io.outputFd) && !run.args.force)
        throw Refusal{"standard output is a terminal; encrypted bytes are not written to it (--force does)"};

    bool deleteSource = false;
    if (run.args.remove && input && input == run.tableIdentity)
        throw Refusal{inputName + " is the table file; deleting it would leave its files undecryptable"};
    if (run.args.remove) {
        deleteSource = !fromStdin && isPlainFile(job.input);
        if (!deleteSource && !fromStdin && !isStream(job.input) && ::access(job.input.c_str(), F_OK) != 0)
            throw PlatformFailure(describeError("Cannot open", job.input, errno));
        if (!deleteSource || toStdout)
            throw Refusal{"--delete: " + inputName + " to " + outputName +
                          ": only a file whose output is a file is deleted"};
    }

    // On the heap: a batch may hold it, and the source, until the group's
    // outputs are on the disk.
    auto files = std::make_unique<OpenFiles>();
    files->setFaultInjector(io.faults);
    std::unique_ptr<ByteSource> source = openSource(job.input, *files, io);

    if (!run.encrypting) {
        std::array<std::uint8_t, headerSize> bytes{};
        const std::size_t got = source->read(bytes.data(), bytes.size());
        const std::string header(reinterpret_cast<const char*>(bytes.data()), got);
        const std::string_view signature = headerSignature;
        if (got > 0 && got < headerSize &&
            signature.substr(0, std::min(got, signature.size())) ==
                std::string_view(header).substr(0, signature.size()))
            throw Refusal{inputName + ": the header is cut short (" + std::to_string(got) + " of " +
                          std::to_string(headerSize) + " bytes)"};
        switch (checkFileHeader(header, run.currentHeader)) {
            case HeaderCheck::headerAccepted:
                break;
            case HeaderCheck::wrongSignature:
                throw Refusal{inputName + ": not encrypted by KOVA (no " + std::string(headerSignature) +
                              " signature)"};
            case HeaderCheck::wrongTable:
                throw Refusal{inputName + ": encrypted with another table: its header names \"" +
                              printable(trimBlanks(FileHeader::from(header).tableName)) + "\", " +
                              run.table.shown + " gives \"" + printable(run.headerName) +
                              "\" (--name sets the name to expect)"};
        }
    }

    std::unique_ptr<ByteSink> sink;
    if (toStdout)
        sink = std::make_unique<DescriptorSink>(io.outputFd, "standard output");
    else {
        // A new output is synced only when its source goes next, and in a
        // batch with the rest of its group.
        if (deleteSource && group) group->expect(job.output);
        sink = std::make_unique<FileSink>(*files, job.output, run.encrypting ? 0666 : Files::privateMode,
                                          run.args.force, deleteSource && !group);
    }
    try {
        if (run.encrypting) {
            const std::string header = FileHeader::from(run.currentHeader).bytes();
            sink->write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        }
        const ByteTable table = byteTableFrom(run.encrypting ? run.table.file.table.encodeTable
                                                             : run.table.file.table.decodeTable);
        if (shared) {
            mapStream(*source, *sink, table, *shared);
        } else {
            ProgressBar progress(
                io.err, std::string("kova: ") + (run.encrypting ? "encrypting " : "decrypting ") + inputName,
                source->remaining(), io.errIsTerminal && !run.args.quiet);
            mapStream(*source, *sink, table, progress);
        }
    } catch (const PlatformFailure&) {
        if (toStdout && readerGone(io.outputFd)) throw PipeClosed{};
        throw;
    }
    try {
        sink->commit();
    } catch (const NameTaken&) {
        // Another run or program took the name while this one worked.
        throw Refusal{outputName + ": already exists (--force replaces it)"};
    }

    // Only the file that was read goes, and only if it stayed as it was
    // read: bytes written to it meanwhile are in no output.
    auto* read = dynamic_cast<FileSource*>(source.get());
    if (deleteSource && read && group) {
        group->add({std::move(files), std::move(source), job.input, job.output, inputName});
        return;
    }
    if (deleteSource && (read == nullptr || !read->deleteIfUnchanged()))
        throw PlatformFailure(inputName + ": changed while it was read; kept");
}

// The batch form's output for an input, or the reason there is none.
std::string batchOutput(bool encrypting, const std::string& input, const std::string& suffix) {
    const bool hasSuffix = input.size() > suffix.size() && input.ends_with(suffix) &&
                           input[input.size() - suffix.size() - 1] != '/';
    if (input == "-") throw Refusal{"-: the batch form takes files, not standard input"};
    if (encrypting) {
        if (hasSuffix) throw Refusal{q(input) + ": already ends in " + q(suffix) + "; skipped"};
        return input + suffix;
    }
    if (!hasSuffix) throw Refusal{q(input) + ": does not end in " + q(suffix) + " (-S sets the suffix)"};
    return input.substr(0, input.size() - suffix.size());
}

int reportFailure(const KovaStreams& io, ProgressBar* progress, const std::string& message, int status) {
    if (progress) progress->clear();
    io.err << "kova: " << message << "\n";
    return status;
}

int cipher(bool encrypting, const CipherArgs& args, const KovaStreams& io) {
    const bool batch = args.batch;
    if (args.suffix && !batch) throw Refusal{"--suffix: only with -b, the form that writes beside each FILE"};
    if (!batch && args.files.size() != 0 && args.files.size() != 2)
        throw Refusal{
            std::string(encrypting ? "encrypt" : "decrypt") + ": " + std::to_string(args.files.size()) +
            (args.files.size() == 1 ? " file" : " files") +
            " given; IN OUT takes two, -b takes each FILE beside itself, none reads standard input"};
    if (batch && args.files.empty()) throw Refusal{"-b: no FILE given"};
    const std::string suffix = args.suffix.value_or(defaultSuffix);
    if (suffix.empty() || suffix.find('/') != std::string::npos)
        throw Refusal{"--suffix: " + q(suffix) + " is not a name's ending"};

    std::vector<Job> jobs;
    if (args.files.empty())
        jobs.push_back({"-", "-"});
    else if (!batch)
        jobs.push_back({args.files[0], args.files[1]});

    const bool stdinIsData = !jobs.empty() && jobs.front().input == "-";
    CipherRun run{encrypting,      args,         io, readAnyTable(args.table, io, stdinIsData), std::nullopt,
                  initialHeader(), std::string()};
    run.tableIdentity = args.table == "-" ? identityOfDescriptor(io.inputFd) : identityOfPath(args.table);
    if (args.name) {
        run.headerName = headerNameOption(*args.name);
    } else if (run.table.fromStream) {
        throw Refusal{"--table: " + run.table.shown +
                      " has no file name to give the table name (--name sets it)"};
    } else {
        run.headerName = headerNameFor(args.table);
        if (run.headerName.empty())
            throw Refusal{run.table.shown + ": its name gives no table name (--name sets one)"};
    }
    if (run.table.file.check != TableFileCheck::validTable)
        throw Refusal{run.table.shown + ": not a valid table: " + tableCheckReason(run.table.file)};
    setTableName(run.currentHeader, run.headerName);

    if (!batch) {
        try {
            cipherJob(run, jobs.front(), nullptr);
        } catch (const PlatformFailure& failure) {
            throw PlatformFailure(gnuMessage(failure.what(), namesOf(run, jobs.front())));
        }
        return kovaSuccess;
    }

    // Every file on its own: one that fails is reported and the rest go on.
    std::int64_t total = 0;
    std::vector<std::int64_t> sizes;
    sizes.reserve(args.files.size());
    for (const auto& file : args.files) {
        struct stat info {};
        sizes.push_back(::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0);
        total += sizes.back();
    }
    const std::string label = std::string("kova: ") + (encrypting ? "encrypting " : "decrypting ") +
                              std::to_string(args.files.size()) +
                              (args.files.size() == 1 ? " file" : " files");
    ProgressBar progress(io.err, label, total, io.errIsTerminal && !args.quiet);
    int worst = kovaSuccess;
    std::int64_t done = 0;
    std::optional<DeleteGroup> group;
    if (args.remove) group.emplace();
    for (std::size_t i = 0; i < args.files.size(); ++i) {
        const std::string& file = args.files[i];
        throwIfStopped();
        progress.setBase(done);
        done += sizes[i];
        try {
            const Job job{file, batchOutput(encrypting, file, suffix)};
            try {
                cipherJob(run, job, &progress, group ? &*group : nullptr);
            } catch (const PlatformFailure& failure) {
                worst = std::max(
                    worst,
                    reportFailure(io, &progress, gnuMessage(failure.what(), namesOf(run, job)), kovaFailed));
            }
        } catch (const Refusal& refusal) {
            worst = std::max(worst, reportFailure(io, &progress, refusal.message, kovaRefused));
        }
        if (group && group->full()) worst = std::max(worst, group->finish(io, progress));
    }
    if (group) worst = std::max(worst, group->finish(io, progress));
    return worst;
}

// --- info, check-table -------------------------------------------------------

int info(const std::string& file, const KovaStreams& io) {
    OpenFiles files;
    files.setFaultInjector(io.faults);
    std::unique_ptr<ByteSource> source;
    try {
        source = openSource(file, files, io);
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure.what(), {file}));
    }
    const std::string name = file == "-" ? "standard input" : quoted(file, false);

    std::array<std::uint8_t, headerSize> bytes{};
    const std::size_t got = source->read(bytes.data(), bytes.size());
    std::int64_t body = 0;
    if (const auto rest = source->remaining()) {
        body = *rest;
    } else {
        std::vector<std::uint8_t> sink(std::size_t{1} << 20);
        while (const std::size_t n = source->read(sink.data(), sink.size()))
            body += static_cast<std::int64_t>(n);
    }
    const std::string header(reinterpret_cast<const char*>(bytes.data()), got);
    if (header.substr(0, headerSignature.size()) != headerSignature) {
        io.out << name << ": not encrypted by KOVA (no " << headerSignature << " signature)\n";
        return kovaRefused;
    }
    if (got < headerSize) {
        io.out << name << ": not encrypted by KOVA (the header is cut short: " << got << " of " << headerSize
               << " bytes)\n";
        return kovaRefused;
    }
    // Kept whole: the trimmed view points into it.
    const FileHeader fields = FileHeader::from(header);
    const std::string_view tableName = trimBlanks(fields.tableName);
    io.out << name << ": encrypted by KOVA\n"
           << "table name: " << (tableName.empty() ? std::string("(blank)") : printable(tableName)) << "\n"
           << "body length: " << body << " bytes\n";
    return kovaSuccess;
}

int checkTable(const std::string& file, const KovaStreams& io) {
    LoadedTable loaded;
    try {
        loaded = readAnyTable(file, io, false);
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure.what(), {file}));
    }
    const std::string shown = file == "-" ? "standard input" : quoted(file, false);
    if (loaded.file.check != TableFileCheck::validTable) {
        io.out << shown << ": not a valid table: " << tableCheckReason(loaded.file) << "\n";
        return kovaRefused;
    }
    const std::string name = loaded.fromStream ? std::string() : headerNameFor(file);
    io.out << shown << ": valid table\n";
    if (loaded.fromStream)
        io.out << "table name: none (read from a stream, it has no file name; --name sets one)\n";
    else if (name.empty())
        io.out << "table name: none (its file's name gives none; --name sets one)\n";
    else if (namePart(file).size() > tableNameSize)
        io.out << "table name: " << printable(name) << " (the first " << tableNameSize
               << " characters of its file's name)\n";
    else
        io.out << "table name: " << printable(name) << "\n";
    return kovaSuccess;
}

constexpr const char* footer =
    "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input;\n"
    "with -b the worst of the files'. IN or OUT - is standard input or output. See kova(1).";

// The arguments the parser left over, in the order they were given.
std::vector<std::string> inGivenOrder(std::vector<std::string> left, const std::vector<std::string>& args) {
    std::vector<std::string> ordered;
    std::vector<bool> taken(left.size(), false);
    for (const auto& arg : args) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!taken[i] && left[i] == arg) {
                taken[i] = true;
                ordered.push_back(arg);
                break;
            }
        }
    }
    return ordered;
}

}  // namespace

std::string headerNameFor(std::string_view tableFile) {
    const std::string_view part = namePart(tableFile);
    return std::string(trimBlanks(capitals(part.substr(0, std::min(part.size(), tableNameSize)))));
}

std::string printable(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            result.push_back(c);
        } else {
            result += "\\x";
            result.push_back(hex[b >> 4]);
            result.push_back(hex[b & 15]);
        }
    }
    return result;
}

int runKova(const std::vector<std::string>& args, const KovaStreams& io) {
    CLI::App app{
        "Encrypts and decrypts whole files by byte substitution through a Translation Table,\n"
        "reading and writing the same files as kovashield. It hides a file from a casual\n"
        "reader, not from an analyst: see SECURITY in kova(1).",
        "kova"};
    app.set_version_flag("-V,--version", std::string("kova ") + KOVA_VERSION);
    app.require_subcommand(1);
    app.footer(footer);

    std::string tableFile;
    bool force = false;
    bool quiet = false;
    auto* table = app.add_subcommand("table", "Translation table files");
    table->require_subcommand(1);
    auto* tableNewCommand = table->add_subcommand("new", "Make a new table file from the system's entropy");
    tableNewCommand->add_option("FILE", tableFile, "The table file to write")->required()->type_name("");
    tableNewCommand->add_flag("-f,--force", force, "Replace an existing file");
    tableNewCommand->add_flag("-q,--quiet", quiet, "No notes");

    CipherArgs cipherArgs;
    std::string nameOption;
    std::string suffixOption;
    auto addCipher = [&](const char* command, const char* help, const char* suffixHelp,
                         const char* deleteHelp) {
        auto* sub = app.add_subcommand(command, help);
        sub->add_option("-t,--table", cipherArgs.table, "The table file (- or <(...) for a stream)")
            ->required()
            ->type_name("TABLE");
        sub->add_option("--name", nameOption,
                        "The table name in the header, instead of the table file's name")
            ->type_name("NAME");
        sub->add_flag("-b,--batch", cipherArgs.batch, "Each FILE is an input, its output written beside it");
        sub->add_option("-S,--suffix", suffixOption, suffixHelp)->type_name("SUFFIX");
        sub->add_flag("--delete", cipherArgs.remove, deleteHelp);
        sub->add_flag("-f,--force", cipherArgs.force, "Replace an existing output");
        sub->add_flag("-q,--quiet", cipherArgs.quiet, "No progress bar");
        sub->add_option("FILE", cipherArgs.files,
                        "IN OUT (- for standard input or output); with -b every FILE; none: standard "
                        "input to standard output")
            ->type_name("");
        return sub;
    };
    auto* encrypt = addCipher("encrypt", "Encrypt IN into OUT, each FILE into FILE.kov, or a stream",
                              "With -b: the ending added to each output (.kov)",
                              "Delete each input once its output is on the disk");
    auto* decrypt = addCipher("decrypt", "Decrypt IN into OUT, each FILE.kov into FILE, or a stream",
                              "With -b: the ending each input has and its output loses (.kov)",
                              "Delete each input once its output is on the disk");

    std::string file;
    auto* infoCommand = app.add_subcommand("info", "Show the header of an encrypted file");
    infoCommand->add_option("FILE", file, "The file to look at (- for standard input)")
        ->required()
        ->type_name("");
    auto* checkCommand = app.add_subcommand("check-table", "Check a table file and show its table name");
    checkCommand->add_option("FILE", file, "The table file (- for standard input)")
        ->required()
        ->type_name("");
    std::vector<std::string> topic;
    auto* helpCommand = app.add_subcommand("help", "Show the help of kova or of one command");
    helpCommand->add_option("COMMAND", topic, "The command, as in kova help table new")->type_name("");

    auto usageError = [&](const std::string& message) {
        io.err << "kova: " << message << "\nRun 'kova --help' for more information.\n";
        return kovaRefused;
    };
    // The parser takes an empty --table= as a wish for the next argument.
    for (const auto& arg : args) {
        if (arg == "--") break;
        if (arg == "--table=" || arg == "-t=") return usageError("--table: the file name is empty");
    }

    // After "--" every argument is a FILE. The parser forgets that once
    // FILEs came before it, so encrypt and decrypt take the rest themselves.
    std::vector<std::string> parsed = args;
    std::vector<std::string> afterDashes;
    if (!args.empty() && (args[0] == "encrypt" || args[0] == "decrypt")) {
        if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
            afterDashes.assign(dashes + 1, args.end());
            parsed.assign(args.begin(), dashes);
        }
    }

    try {
        std::vector<std::string> reversed(parsed.rbegin(), parsed.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, io.out, io.err);
            return kovaSuccess;
        }
        // An unknown command is left over as an extra argument, while the
        // library reports the missing command.
        const CLI::App* deepest = &app;
        std::vector<std::string> extras = app.remaining();
        while (!deepest->get_subcommands().empty()) {
            deepest = deepest->get_subcommands().front();
            const auto more = deepest->remaining();
            extras.insert(extras.end(), more.begin(), more.end());
        }
        const auto left = inGivenOrder(deepest->remaining(), args);
        const auto extra = inGivenOrder(extras, args);
        if (dynamic_cast<const CLI::RequiredError*>(&e) && !left.empty() &&
            deepest->get_require_subcommand_min() > 0)
            return usageError(q(left.front()) + ": no such command");
        if (dynamic_cast<const CLI::ExtrasError*>(&e) && !extra.empty()) {
            std::string listed;
            for (const auto& arg : extra) listed += (listed.empty() ? "" : " ") + q(arg);
            return usageError(
                std::string(extra.size() > 1 ? "unexpected arguments: " : "unexpected argument: ") + listed);
        }
        return usageError(gnuMessage(e.what(), {}));
    }

    try {
        if (helpCommand->parsed()) {
            const CLI::App* about = &app;
            std::string path = "kova";
            for (const auto& word : topic) {
                const CLI::App* next = nullptr;
                for (const auto* sub : about->get_subcommands({}))
                    if (sub->get_name() == word && sub != helpCommand) next = sub;
                if (!next) throw Refusal{"help: " + q(word) + ": no such command"};
                about = next;
                path += " " + word;
            }
            // Through the formatter: App::help would show the help command's own.
            io.out << about->get_formatter()->make_help(about, path, CLI::AppFormatMode::Normal);
            return kovaSuccess;
        }
        if (tableNewCommand->parsed()) return tableNew(tableFile, force, quiet, io);
        if (encrypt->parsed() || decrypt->parsed()) {
            for (auto* sub : {encrypt, decrypt}) {
                if (!sub->parsed()) continue;
                if (sub->count("--name") > 0) cipherArgs.name = nameOption;
                if (sub->count("--suffix") > 0) cipherArgs.suffix = suffixOption;
            }
            cipherArgs.files.insert(cipherArgs.files.end(), afterDashes.begin(), afterDashes.end());
            return cipher(encrypt->parsed(), cipherArgs, io);
        }
        if (infoCommand->parsed()) return info(file, io);
        if (checkCommand->parsed()) return checkTable(file, io);
    } catch (const Refusal& refusal) {
        io.err << "kova: " << refusal.message << "\n";
        return kovaRefused;
    } catch (const PlatformFailure& failure) {
        io.err << "kova: " << gnuMessage(failure.what(), {tableFile, cipherArgs.table, file}) << "\n";
        return kovaFailed;
    } catch (const PipeClosed&) {
        return kovaPipeClosed;
    } catch (const StopRequested&) {
        io.err << "kova: stopped\n";
        return 128 + stopRequested();
    } catch (const std::bad_alloc&) {
        io.err << "kova: out of memory\n";
        return kovaFailed;
    }
    return kovaRefused;
}

}  // namespace kova
