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

#include "base/failure.h"
#include "cipher/byte_map.h"
#include "cipher/file_header.h"
#include "cli/kova_batch.h"
#include "cli/kova_io.h"
#include "cli/kova_recover.h"
#include "files/files.h"
#include "files/host_names.h"
#include "files/write_protection.h"
#include "table/translation_table.h"
#include "text/text.h"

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

// A host name as the window types it: code page 437, one byte a character.
// A character that code page 437 lacks (or a name that is not UTF-8) cannot
// be typed there; such a name keeps its bytes, as kova always wrote them.
std::string dosSpelling(std::string_view hostName) {
    if (auto dos = dosNameFromHost(hostName)) return std::move(*dos);
    return std::string(hostName);
}

bool typable(std::string_view hostName) { return dosNameFromHost(hostName).has_value(); }

// The header name that kova wrote before it spelled names in code page 437,
// when that differs: files it made then still open.
std::optional<std::string> earlierHeaderName(std::string_view tableFile) {
    const std::string_view part = namePart(tableFile);
    if (!typable(part) || dosSpelling(part) == part) return std::nullopt;
    return std::string(trimBlanks(capitals(part.substr(0, std::min(part.size(), tableNameSize)))));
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

// Letters beyond ASCII count as letters, as in ls: an archive's RéSUMé.KOV
// stays as greppable as its ANDRE.KOV.
bool needsNoQuotes(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80) {
            const std::size_t length = printableSequence(name.substr(i));
            if (length == 0) return false;
            i += length;
            continue;
        }
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
              std::string_view("._/+-:,@%=").find(name[i]) != std::string_view::npos))
            return false;
        ++i;
    }
    return true;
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
    bool writeProtected = false;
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
    // A link is replaced itself, so the file it leads to is not at stake.
    return {true, resolved ? identityOf(info) : std::nullopt,
            !S_ISLNK(link.st_mode) && isWriteProtected(AT_FDCWD, file)};
}

void refuseExisting(const std::string& shown, const OutputName& output, bool force) {
    if (!output.exists || force) return;
    // As cp: only --force replaces a file that is write-protected.
    throw Refusal{shown + (output.writeProtected ? ": write-protected" : ": already exists") +
                  " (--force replaces it)"};
}

std::string headerNameOption(const std::string& name) {
    const std::string normal = capitals(trimBlanks(dosSpelling(name)));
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
// With checked, a file that is to be deleted: opened without following a
// final link, and only if it is still the file that was checked.
std::unique_ptr<ByteSource> openSource(const std::string& input, OpenFiles& files, const KovaStreams& io,
                                       std::optional<FileIdentity> checked = std::nullopt) {
    if (checked) return std::make_unique<FileSource>(files, input, checked);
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

std::string untypableNote(const std::string& file) {
    return "kova: note: " + q(file) +
           " has a character that code page 437 lacks; the header keeps its UTF-8 bytes, "
           "and kovashield cannot load this table under that name\n";
}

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
    else if (dosSpelling(namePart(file)).size() > tableNameSize)
        io.err << "kova: note: the header names this table \"" << printable(name) << "\", the first "
               << tableNameSize << " characters of its file's name\n";
    if (!name.empty() && !typable(namePart(file))) io.err << untypableNote(file);
    return kovaSuccess;
}

// --- encrypt, decrypt --------------------------------------------------------

struct CipherArgs {
    std::vector<std::string> tables;
    std::optional<std::string> name;
    std::vector<std::string> files;
    bool force = false;
    bool batch = false;
    bool remove = false;
    bool quiet = false;
    bool keepMode = false;
    bool recursive = false;
    bool verbose = false;
    bool text = false;
    std::vector<std::string> suffixes;
    std::optional<std::string> extension;
    std::optional<std::string> outputDir;
};

constexpr const char* defaultSuffix = ".kov";

// A table of the run, read once, and the header it gives.
struct RunTable {
    LoadedTable table;
    std::optional<Identity> identity;
    std::string file;
    std::string headerName;
    std::string currentHeader = initialHeader();
    std::optional<std::string> earlierHeader;  // also accepted when decrypting
};

// What every file of a run shares: its tables. Decrypting, each file takes
// the one its header names.
struct CipherRun {
    bool encrypting = true;
    const CipherArgs& args;
    const KovaStreams& io;
    std::vector<RunTable> tables;
};

// One input and its output; "-" is a standard stream.
struct Job {
    std::string input;
    std::string output;
};

std::string shownName(const std::string& file, const char* stream) { return file == "-" ? stream : q(file); }

// The names a failure of this job may carry, to be quoted in its message.
std::vector<std::string> namesOf(const CipherRun& run, const Job& job) {
    std::vector<std::string> names = run.args.tables;
    for (const auto& table : run.tables) names.push_back(table.file);
    names.push_back(job.input);
    names.push_back(job.output);
    return names;
}

// Only a regular file named as itself is deleted: not a stream, not the
// link that names one. Its status, as checked.
std::optional<struct stat> plainFile(const std::string& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info;
}

const RunTable* tableWithIdentity(const CipherRun& run, const std::optional<Identity>& identity) {
    if (!identity) return nullptr;
    for (const auto& table : run.tables)
        if (table.identity == identity) return &table;
    return nullptr;
}

bool accepts(const RunTable& table, const std::string& header) {
    return checkFileHeader(header, table.currentHeader) == HeaderCheck::headerAccepted ||
           (table.earlierHeader &&
            checkFileHeader(header, *table.earlierHeader) == HeaderCheck::headerAccepted);
}

// The table that decrypts a file with this header, or the refusal.
const RunTable& tableFor(const CipherRun& run, const std::string& header, const std::string& inputName) {
    const std::string named = printable(trimBlanks(FileHeader::from(header).tableName));
    if (run.tables.size() == 1) {
        const RunTable& only = run.tables.front();
        if (accepts(only, header)) return only;
        throw Refusal{inputName + ": encrypted with another table: its header names \"" + named + "\", " +
                      only.table.shown + " gives \"" + printable(only.headerName) +
                      "\" (--name sets the name to expect)"};
    }
    std::vector<const RunTable*> matches;
    for (const auto& table : run.tables) {
        if (!accepts(table, header)) continue;
        // Two copies of one table are one table.
        const bool same = std::any_of(matches.begin(), matches.end(), [&](const RunTable* other) {
            return other->table.file.table.decodeTable == table.table.file.table.decodeTable;
        });
        if (!same) matches.push_back(&table);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty())
        throw Refusal{inputName + ": its header names \"" + named + "\", which none of the " +
                      std::to_string(run.tables.size()) + " tables gives"};
    std::string listed;
    for (const auto* table : matches) listed += " " + table->table.shown;
    throw Refusal{inputName + ": its header names \"" + named + "\", which " +
                  std::to_string(matches.size()) + " different tables give:" + listed + " (one -t chooses)"};
}

// The directories an output under --output-dir needs.
void makeDirectoriesFor(const std::string& output) {
    const fs::path parent = fs::path(output).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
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
                if (isWriteProtected(AT_FDCWD, s.input))
                    throw PlatformFailure(s.inputName + ": write-protected; kept");
                const SourceDeletion deletion = static_cast<FileSource&>(*s.source).deleteIfUnchanged();
                if (deletion == SourceDeletion::otherNames)
                    throw PlatformFailure(s.inputName + ": has other names (hard links) now; kept");
                if (deletion != SourceDeletion::deleted)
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
    if (const RunTable* table = tableWithIdentity(run, target.identity))
        throw Refusal{outputName + " is the table file " + table->table.shown};
    refuseExisting(outputName, target, run.args.force);
    if (toStdout && run.encrypting && ::isatty(io.outputFd) && !run.args.force)
        throw Refusal{"standard output is a terminal; encrypted bytes are not written to it (--force does)"};

    bool deleteSource = false;
    std::optional<struct stat> checked;
    if (run.args.remove && tableWithIdentity(run, input))
        throw Refusal{inputName + " is the table file; deleting it would leave its files undecryptable"};
    if (run.args.remove) {
        if (!fromStdin) checked = plainFile(job.input);
        deleteSource = checked.has_value();
        if (!deleteSource && !fromStdin && !isStream(job.input) && ::access(job.input.c_str(), F_OK) != 0)
            throw PlatformFailure(describeError("Cannot open", job.input, errno));
        if (fromStdin || isStream(job.input))
            throw Refusal{"--delete: " + inputName + " is a pipe or a device, which is never deleted"};
        struct stat link {};
        if (!deleteSource && ::lstat(job.input.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw Refusal{"--delete: " + inputName +
                          " is a symbolic link; neither it nor the file it leads to is deleted"};
        if (!deleteSource || toStdout)
            throw Refusal{"--delete: " + inputName + " to " + outputName +
                          ": only a file whose output is a file is deleted"};
        if (checked->st_nlink > 1)
            throw Refusal{"--delete: " + inputName +
                          " has other names (hard links); the plaintext would stay under them"};
    }

    // On the heap: a batch may hold it, and the source, until the group's
    // outputs are on the disk.
    auto heldFiles = std::make_unique<OpenFiles>();
    OpenFiles& files = *heldFiles;
    files.setFaultInjector(io.faults);
    std::unique_ptr<ByteSource> source =
        openSource(job.input, files, io, checked ? std::optional(kova::identityOf(*checked)) : std::nullopt);

    const RunTable* table = &run.tables.front();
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
        if (checkFileHeader(header, initialHeader()) == HeaderCheck::wrongSignature)
            throw Refusal{inputName + ": not encrypted by KOVA (no " + std::string(headerSignature) +
                          " signature)"};
        table = &tableFor(run, header, inputName);
    }

    std::unique_ptr<ByteSink> sink;
    auto* read = dynamic_cast<FileSource*>(source.get());
    if (toStdout) {
        sink = std::make_unique<DescriptorSink>(io.outputFd, "standard output");
    } else {
        if (run.args.outputDir) makeDirectoriesFor(job.output);
        // A new output is synced only when its source goes next, and in a
        // batch with the rest of its group.
        if (deleteSource && group) group->expect(job.output);
        auto file = std::make_unique<FileSink>(files, job.output, run.encrypting ? 0666 : Files::privateMode,
                                               run.args.force, deleteSource && !group);
        // As gzip and ccrypt do: an archive's dates are its history.
        if (read) file->keepTimes(read->times());
        if (read && !run.encrypting && run.args.keepMode) file->setMode(read->mode());
        sink = std::move(file);
    }
    std::unique_ptr<ByteSink> text;
    if (run.args.text) text = std::make_unique<DosTextSink>(*sink);
    ByteSink& into = text ? *text : *sink;
    try {
        if (run.encrypting) {
            const std::string header = FileHeader::from(table->currentHeader).bytes();
            into.write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        }
        const ByteTable bytes = byteTableFrom(run.encrypting ? table->table.file.table.encodeTable
                                                             : table->table.file.table.decodeTable);
        if (shared) {
            mapStream(*source, into, bytes, *shared);
        } else {
            // Not into decrypted text on the same terminal.
            const bool bar = io.errIsTerminal && !run.args.quiet && !(toStdout && io.outputIsErrorTerminal);
            ProgressBar progress(
                io.err, std::string("kova: ") + (run.encrypting ? "encrypting " : "decrypting ") + inputName,
                source->remaining(), bar, io.terminalColumns);
            mapStream(*source, into, bytes, progress);
        }
    } catch (const PlatformFailure&) {
        if (toStdout && readerGone(io.outputFd) && !io.pipeSignalIgnored) throw PipeClosed{};
        throw;
    }
    try {
        into.commit();
    } catch (const NameTaken&) {
        // Another run or program took the name while this one worked.
        throw Refusal{outputName + ": already exists (--force replaces it)"};
    }
    if (!toStdout && files.madeOwnerOnly(2))
        io.err << "kova: note: " << outputName
               << " could not keep the old file's group or access list; it is readable by you only\n";

    // Only the file that was read goes, and only if it stayed as it was
    // read: bytes written to it meanwhile are in no output.
    // A read-only input stays too, whatever --force says: it was protected
    // from deletion, as on the DOS machine. In a batch that is asked when
    // the group's outputs are on the disk.
    if (deleteSource && read && group) {
        group->add({std::move(heldFiles), std::move(source), job.input, job.output, inputName});
    } else if (deleteSource) {
        if (isWriteProtected(AT_FDCWD, job.input))
            throw PlatformFailure(inputName + ": write-protected; kept");
        const SourceDeletion deletion = read ? read->deleteIfUnchanged() : SourceDeletion::changed;
        if (deletion == SourceDeletion::otherNames)
            throw PlatformFailure(inputName + ": has other names (hard links) now; kept");
        if (deletion != SourceDeletion::deleted)
            throw PlatformFailure(inputName + ": changed while it was read; kept");
    }
    if (run.args.verbose) {
        if (shared) shared->clear();
        io.err << "kova: " << inputName << " -> " << outputName
               << (run.encrypting || run.tables.size() == 1 ? "" : " (" + table->table.shown + ")") << "\n";
    }
}

int reportFailure(const KovaStreams& io, ProgressBar* progress, const std::string& message, int status) {
    if (progress) progress->clear();
    io.err << "kova: " << message << "\n";
    return status;
}

RunTable runTable(const CipherArgs& args, LoadedTable loaded, const std::string& file, const KovaStreams& io,
                  bool encrypting) {
    RunTable run{std::move(loaded), std::nullopt, file, {}, initialHeader(), std::nullopt};
    run.identity = file == "-" ? identityOfDescriptor(io.inputFd) : identityOfPath(file);
    if (args.name) {
        run.headerName = headerNameOption(*args.name);
    } else if (run.table.fromStream) {
        throw Refusal{"--table: " + run.table.shown +
                      " has no file name to give the table name (--name sets it)"};
    } else {
        run.headerName = headerNameFor(file);
        if (run.headerName.empty())
            throw Refusal{run.table.shown + ": its name gives no table name (--name sets one)"};
        if (const auto earlier = earlierHeaderName(file)) {
            run.earlierHeader = initialHeader();
            setTableName(*run.earlierHeader, *earlier);
        }
        if (encrypting && !args.quiet && !typable(namePart(file))) io.err << untypableNote(file);
    }
    setTableName(run.currentHeader, run.headerName);
    return run;
}

// The tables of a run: each -t, a directory standing for the valid tables
// in it. Only decrypting takes more than one.
std::vector<RunTable> runTables(bool encrypting, const CipherArgs& args, const KovaStreams& io,
                                bool stdinIsData) {
    std::vector<RunTable> tables;
    for (const auto& file : args.tables) {
        struct stat info {};
        if (file != "-" && ::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (encrypting)
                throw Refusal{"--table: " + q(file) + " is a directory; encrypt takes one table file"};
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(file))
                if (entry.is_regular_file()) names.push_back(entry.path().string());
            std::sort(names.begin(), names.end());
            const std::size_t before = tables.size();
            for (const auto& name : names) {
                LoadedTable loaded{readTable(name, io.faults), false, q(name)};
                // A directory of tables holds notes and backups too.
                if (loaded.file.check != TableFileCheck::validTable || headerNameFor(name).empty()) continue;
                tables.push_back(runTable(args, std::move(loaded), name, io, encrypting));
            }
            if (tables.size() == before) throw Refusal{"--table: " + q(file) + " holds no valid table"};
            continue;
        }
        LoadedTable loaded = readAnyTable(file, io, stdinIsData);
        RunTable table = runTable(args, std::move(loaded), file, io, encrypting);
        if (table.table.file.check != TableFileCheck::validTable)
            throw Refusal{table.table.shown + ": not a valid table: " + tableCheckReason(table.table.file)};
        tables.push_back(std::move(table));
    }
    if (tables.size() > 1 && encrypting) throw Refusal{"--table: encrypt takes one table"};
    if (tables.size() > 1 && args.name) throw Refusal{"--name: only with one table"};
    return tables;
}

int cipher(bool encrypting, const CipherArgs& args, const KovaStreams& io) {
    const bool batch = args.batch || args.recursive;
    const char* command = encrypting ? "encrypt" : "decrypt";
    if (!args.suffixes.empty() && !batch)
        throw Refusal{"--suffix: only with -b, the form that writes beside each FILE"};
    if (args.suffixes.size() > 1 && encrypting) throw Refusal{"--suffix: encrypt adds one suffix"};
    if (args.extension && !batch) throw Refusal{"--extension: only with -b or -r"};
    if (args.outputDir && !batch) throw Refusal{"--output-dir: only with -b or -r"};
    if (!batch && args.files.size() != 0 && args.files.size() != 2)
        throw Refusal{
            std::string(command) + ": " + std::to_string(args.files.size()) +
            (args.files.size() == 1 ? " file" : " files") +
            " given; IN OUT takes two, -b takes each FILE beside itself, none reads standard input"};
    if (batch && args.files.empty()) throw Refusal{"-b: no FILE given"};
    std::vector<std::string> suffixes = args.suffixes;
    if (suffixes.empty()) suffixes.push_back(defaultSuffix);
    for (const auto& suffix : suffixes)
        if (suffix.empty() || suffix.find('/') != std::string::npos)
            throw Refusal{"--suffix: " + q(suffix) + " is not a name's ending"};
    if (args.extension && args.extension->find('/') != std::string::npos)
        throw Refusal{"--extension: " + q(*args.extension) + " is not a name's ending"};
    if (args.outputDir && args.outputDir->empty()) throw Refusal{"--output-dir: the directory name is empty"};
    if (args.tables.empty()) throw Refusal{"--table is required"};

    std::vector<Job> jobs;
    if (args.files.empty())
        jobs.push_back({"-", "-"});
    else if (!batch)
        jobs.push_back({args.files[0], args.files[1]});

    const bool stdinIsData = !jobs.empty() && jobs.front().input == "-";
    CipherRun run{encrypting, args, io, runTables(encrypting, args, io, stdinIsData)};

    if (!batch) {
        try {
            cipherJob(run, jobs.front(), nullptr);
        } catch (const PlatformFailure& failure) {
            throw PlatformFailure(gnuMessage(failure.what(), namesOf(run, jobs.front())));
        }
        return kovaSuccess;
    }

    // Every file on its own: one that fails is reported and the rest go on.
    const BatchNaming naming{encrypting, suffixes, args.extension, args.outputDir};
    const std::vector<BatchFile> inputs = batchFiles(args.files, args.recursive, naming);
    std::int64_t total = 0;
    std::vector<std::int64_t> sizes;
    sizes.reserve(inputs.size());
    for (const auto& file : inputs) {
        struct stat info {};
        const bool counted =
            !file.output.empty() && ::stat(file.input.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        sizes.push_back(counted ? info.st_size : 0);
        total += sizes.back();
    }
    const std::string label = std::string("kova: ") + (encrypting ? "encrypting " : "decrypting ") +
                              std::to_string(inputs.size()) + (inputs.size() == 1 ? " file" : " files");
    ProgressBar progress(io.err, label, total, io.errIsTerminal && !args.quiet, io.terminalColumns);
    int worst = kovaSuccess;
    std::int64_t done = 0;
    std::optional<DeleteGroup> group;
    if (args.remove) group.emplace();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const BatchFile& file = inputs[i];
        throwIfStopped();
        progress.setBase(done);
        if (file.output.empty()) {
            worst = std::max(
                worst, reportFailure(io, &progress, file.refused, file.failed ? kovaFailed : kovaRefused));
            continue;
        }
        done += sizes[i];
        const Job job{file.input, file.output};
        try {
            cipherJob(run, job, &progress, group ? &*group : nullptr);
        } catch (const PlatformFailure& failure) {
            worst = std::max(worst, reportFailure(io, &progress,
                                                  gnuMessage(failure.what(), namesOf(run, job)), kovaFailed));
        } catch (const Refusal& refusal) {
            worst = std::max(worst, reportFailure(io, &progress, refusal.message, kovaRefused));
        } catch (const fs::filesystem_error& error) {
            worst = std::max(worst, reportFailure(io, &progress,
                                                  "cannot make the directory " + q(error.path1().string()) +
                                                      ": " + error.code().message(),
                                                  kovaFailed));
        }
        if (group && group->full()) worst = std::max(worst, group->finish(io, progress));
    }
    if (group) worst = std::max(worst, group->finish(io, progress));
    return worst;
}

// --- info, check-table -------------------------------------------------------

// One line for one file, as file(1) gives: its name, then what it is.
int infoLine(const std::string& file, const KovaStreams& io) {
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
    io.out << name << ": encrypted by KOVA, table name: "
           << (tableName.empty() ? std::string("(blank)") : printable(tableName)) << ", body length: " << body
           << " bytes\n";
    return kovaSuccess;
}

// Every file is looked at, whatever the ones before it were: the status is
// the highest of theirs.
int info(const std::vector<std::string>& files, const KovaStreams& io) {
    int worst = kovaSuccess;
    for (const auto& file : files) {
        throwIfStopped();
        try {
            worst = std::max(worst, infoLine(file, io));
        } catch (const PlatformFailure& failure) {
            io.out.flush();
            io.err << "kova: " << failure.what() << "\n";
            worst = std::max(worst, static_cast<int>(kovaFailed));
        } catch (const Refusal& refusal) {
            io.out.flush();
            io.err << "kova: " << refusal.message << "\n";
            worst = std::max(worst, static_cast<int>(kovaRefused));
        }
    }
    return worst;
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
    else if (dosSpelling(namePart(file)).size() > tableNameSize)
        io.out << "table name: " << printable(name) << " (the first " << tableNameSize
               << " characters of its file's name)\n";
    else
        io.out << "table name: " << printable(name) << "\n";
    return kovaSuccess;
}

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

// Options as GNU tools take them, before the parser sees them: a long
// option may be cut to any prefix that names one option alone, and an
// option the command does not have is reported by its own name.
struct OptionsChecked {
    std::vector<std::string> args;
    std::optional<std::string> error;  // a usage error's message
    bool version = false;              // -V or --version, at any level
};

OptionsChecked checkOptions(const CLI::App& app, const std::vector<std::string>& given) {
    OptionsChecked result;
    result.args = given;
    const CLI::App* current = &app;
    auto options = [&] {
        return current->get_options([](const CLI::Option* o) { return !o->get_positional(); });
    };
    for (std::size_t i = 0; i < result.args.size(); ++i) {
        std::string& arg = result.args[i];
        if (arg == "--") break;
        if (arg.size() > 2 && arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (name == "version") {
                result.version = true;
                continue;
            }
            std::vector<std::pair<std::string, const CLI::Option*>> matches;
            for (const auto* option : options()) {
                for (const auto& longName : option->get_lnames()) {
                    if (longName == name) {
                        matches = {{longName, option}};
                        break;
                    }
                    if (longName.starts_with(name)) matches.emplace_back(longName, option);
                }
                if (matches.size() == 1 && matches.front().first == name) break;
            }
            // -V and --version stand after a command too.
            if (matches.empty() && std::string_view("version").starts_with(name)) {
                result.version = true;
                continue;
            }
            if (matches.empty()) {
                result.error = "unrecognized option '" + arg.substr(0, equals) + "'";
                return result;
            }
            if (matches.size() > 1) {
                std::string possible;
                for (const auto& [longName, option] : matches) possible += " '--" + longName + "'";
                result.error =
                    "option '" + arg.substr(0, equals) + "' is ambiguous; possibilities:" + possible;
                return result;
            }
            const auto& [longName, option] = matches.front();
            arg = "--" + longName + (equals == std::string::npos ? "" : arg.substr(equals));
            if (option->get_expected_max() > 0 && equals == std::string::npos) ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const std::string letter(1, arg[at]);
                if (letter == "V") {
                    result.version = true;
                    continue;
                }
                const CLI::Option* found = nullptr;
                for (const auto* option : options())
                    for (const auto& shortName : option->get_snames())
                        if (shortName == letter) found = option;
                if (!found) {
                    result.error = "invalid option -- '" + letter + "'";
                    return result;
                }
                if (found->get_expected_max() > 0) {
                    // The rest of the word is its value, or else the next word.
                    if (at + 1 == arg.size()) ++i;
                    break;
                }
            }
        } else {
            for (const auto* sub : current->get_subcommands({}))
                if (sub->get_name() == arg) current = sub;
        }
    }
    return result;
}

}  // namespace

std::string headerNameFor(std::string_view tableFile) {
    const std::string name = dosSpelling(namePart(tableFile));
    return std::string(
        trimBlanks(capitals(std::string_view(name).substr(0, std::min(name.size(), tableNameSize)))));
}

std::string printable(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            result.push_back(c);
        } else if (b >= 0x80) {
            result += hostNameFromDos(std::string_view(&c, 1));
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
    app.footer(
        "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input. See kova(1).");

    // Building the parser is most of a short run. A run that names encrypt
    // or decrypt first gets that command's parser only: the others could
    // not take part in it.
    const bool everyCommand = args.empty() || (args[0] != "encrypt" && args[0] != "decrypt");
    const auto wanted = [&](std::string_view command) { return everyCommand || args[0] == command; };
    const auto ran = [](const CLI::App* command) { return command && command->parsed(); };

    std::string tableFile;
    bool force = false;
    bool quiet = false;
    CLI::App* tableNewCommand = nullptr;
    std::optional<RecoverCommand> recoverCommand;
    if (everyCommand) {
        auto* table = app.add_subcommand("table", "Translation table files");
        table->require_subcommand(1);
        tableNewCommand = table->add_subcommand("new", "Make a new table file from the system's entropy");
        tableNewCommand->add_option("FILE", tableFile, "The table file to write")->required()->type_name("");
        tableNewCommand->add_flag("-f,--force", force, "Replace an existing file");
        tableNewCommand->add_flag("-q,--quiet", quiet, "No notes");
        recoverCommand.emplace(*table);
    }

    CipherArgs cipherArgs;
    std::string nameOption;
    std::string extensionOption;
    std::string outputDirOption;
    auto addCipher = [&](const char* command, const char* help, const char* tableHelp,
                         const char* suffixHelp) {
        auto* sub = app.add_subcommand(command, help);
        sub->add_option("-t,--table", cipherArgs.tables, tableHelp)
            ->required()
            ->allow_extra_args(false)
            ->type_name("TABLE");
        sub->add_option("--name", nameOption,
                        "The table name in the header, instead of the table file's name")
            ->type_name("NAME");
        sub->add_flag("-b,--batch", cipherArgs.batch, "Each FILE is an input, its output written beside it");
        sub->add_flag("-r,--recursive", cipherArgs.recursive,
                      "The batch form, and each directory among the FILEs stands for the files beneath it");
        sub->add_option("-S,--suffix", cipherArgs.suffixes, suffixHelp)
            ->allow_extra_args(false)
            ->type_name("SUFFIX");
        sub->add_option("-C,--output-dir", outputDirOption,
                        "With -b or -r: outputs under DIR, each on its input's path, not beside it")
            ->type_name("DIR");
        sub->add_flag("--delete", cipherArgs.remove, "Delete each input once its output is on the disk");
        sub->add_flag("-f,--force", cipherArgs.force, "Replace an existing output");
        sub->add_flag("-q,--quiet", cipherArgs.quiet, "No progress bar, no notes");
        sub->add_flag("-v,--verbose", cipherArgs.verbose, "Name each file as it is done");
        sub->add_option("FILE", cipherArgs.files,
                        "IN OUT (- for standard input or output); with -b every FILE; none: standard "
                        "input to standard output")
            ->type_name("");
        sub->footer(
            "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input;\n"
            "with -b or -r the worst of the files'. IN or OUT - is standard input or output. See kova(1).");
        return sub;
    };
    CLI::App* encrypt = nullptr;
    CLI::App* decrypt = nullptr;
    if (wanted("encrypt"))
        encrypt = addCipher("encrypt", "Encrypt IN into OUT, each FILE into FILE.kov, or a stream",
                            "The table file (- or <(...) for a stream)",
                            "With -b: the ending added to each output (.kov)");
    if (wanted("decrypt")) {
        decrypt = addCipher(
            "decrypt", "Decrypt IN into OUT, each FILE.kov into FILE, or a stream",
            "A table file (- or <(...) for a stream), or a directory of them; given again, each file "
            "takes the table its header names",
            "With -b: the ending each input has, in any case, and its output loses (.kov); given "
            "again, any of them");
        decrypt
            ->add_option("-E,--extension", extensionOption,
                         "With -b or -r: the ending each output takes in place of the suffix")
            ->type_name("EXT");
        decrypt->add_flag("--keep-mode", cipherArgs.keepMode,
                          "Give each output the permissions of its encrypted file, not owner-only");
        decrypt->add_flag(
            "--text", cipherArgs.text,
            "The plain text is DOS text: write it as UTF-8 with LF line ends, not as code page 437 "
            "with CR LF");
    }

    std::string file;
    std::vector<std::string> infoFiles;
    CLI::App* infoCommand = nullptr;
    CLI::App* checkCommand = nullptr;
    CLI::App* helpCommand = nullptr;
    std::vector<std::string> topic;
    if (everyCommand) {
        infoCommand = app.add_subcommand("info", "Show the header of each encrypted file, one line each");
        infoCommand->add_option("FILE", infoFiles, "The files to look at (- for standard input)")
            ->required()
            ->type_name("");
        infoCommand->footer(
            "Exit status: 0 every FILE encrypted by KOVA, 1 a FILE could not be read, 2 a FILE not\n"
            "encrypted by KOVA or bad usage; the highest of the files'. See kova(1).");
        checkCommand = app.add_subcommand("check-table", "Check a table file and show its table name");
        checkCommand->add_option("FILE", file, "The table file (- for standard input)")
            ->required()
            ->type_name("");
        checkCommand->footer(
            "Exit status: 0 a valid table, 1 it could not be read, 2 not a valid table or bad usage. See "
            "kova(1).");
        helpCommand = app.add_subcommand("help", "Show the help of kova or of one command");
        helpCommand->add_option("COMMAND", topic, "The command, as in kova help table new")->type_name("");
    }

    auto usageError = [&](const std::string& message) {
        io.err << "kova: " << message << "\nTry 'kova --help' for more information.\n";
        return kovaRefused;
    };
    // The parser takes an empty --table= as a wish for the next argument.
    for (const auto& arg : args) {
        if (arg == "--") break;
        if (arg == "--table=" || arg == "-t=") return usageError("--table: the file name is empty");
    }

    const OptionsChecked checked = checkOptions(app, args);
    if (checked.error) return usageError(*checked.error);
    if (checked.version) {
        io.out << "kova " << KOVA_VERSION << "\n";
        return kovaSuccess;
    }

    // After "--" every argument is a FILE. The parser forgets that once
    // FILEs came before it, so encrypt and decrypt take the rest themselves.
    std::vector<std::string> parsed = checked.args;
    std::vector<std::string> afterDashes;
    if (!args.empty() && (args[0] == "encrypt" || args[0] == "decrypt")) {
        if (const auto dashes = std::find(parsed.begin(), parsed.end(), "--"); dashes != parsed.end()) {
            afterDashes.assign(dashes + 1, parsed.end());
            parsed.erase(dashes, parsed.end());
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
        const auto left = inGivenOrder(deepest->remaining(), checked.args);
        const auto extra = inGivenOrder(extras, checked.args);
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
        if (ran(helpCommand)) {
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
        if (ran(tableNewCommand)) return tableNew(tableFile, force, quiet, io);
        if (recoverCommand && recoverCommand->parsed()) return recoverCommand->run(io);
        if (ran(encrypt) || ran(decrypt)) {
            for (auto* sub : {encrypt, decrypt}) {
                if (!ran(sub)) continue;
                if (sub->count("--name") > 0) cipherArgs.name = nameOption;
                if (sub->count("--output-dir") > 0) cipherArgs.outputDir = outputDirOption;
                if (sub == decrypt && sub->count("--extension") > 0) cipherArgs.extension = extensionOption;
            }
            cipherArgs.files.insert(cipherArgs.files.end(), afterDashes.begin(), afterDashes.end());
            return cipher(ran(encrypt), cipherArgs, io);
        }
        if (ran(infoCommand)) return info(infoFiles, io);
        if (ran(checkCommand)) return checkTable(file, io);
    } catch (const Refusal& refusal) {
        io.err << "kova: " << refusal.message << "\n";
        return kovaRefused;
    } catch (const PlatformFailure& failure) {
        std::vector<std::string> names = cipherArgs.tables;
        names.push_back(tableFile);
        names.insert(names.end(), infoFiles.begin(), infoFiles.end());
        io.err << "kova: " << gnuMessage(failure.what(), names) << "\n";
        return kovaFailed;
    } catch (const fs::filesystem_error& error) {
        io.err << "kova: cannot read " << q(error.path1().string()) << ": " << error.code().message() << "\n";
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
