// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt: one job for IN OUT or a stream, one for each file of
// a batch.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <tuple>
#include <utility>

#include "base/failure.h"
#include "cipher/byte_map.h"
#include "cipher/cipher_run.h"
#include "cipher/file_header.h"
#include "cipher/transform.h"
#include "cli/kova_batch.h"
#include "cli/kova_cli.h"
#include "cli/kova_commands.h"
#include "cli/kova_io.h"
#include "cli/kova_messages.h"
#include "cli/kova_paths.h"
#include "files/files.h"
#include "files/open_files.h"
#include "table/translation_table.h"
#include "text/text.h"

namespace kova::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultSuffix = ".kov";

// A table of the run, read once, and the header it gives.
struct RunTable {
    LoadedTable table;
    std::optional<FileIdentity> identity;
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
    // Read once for every output of the run.
    mode_t umask = currentUmask();
};

// One input and its output; "-" is a standard stream.
struct Job {
    std::string input;
    std::string output;
    // The input's status when a batch listed it; unset, it is asked here.
    std::optional<struct stat> status = {};
};

// The job's input, as its status tells: a regular file's identity, and
// whether it is a pipe or a device.
std::optional<FileIdentity> inputIdentity(const Job& job) {
    return job.status ? regularFileIdentity(*job.status) : identityOfPath(job.input);
}

bool inputIsStream(const Job& job) {
    if (!job.status) return isStream(job.input);
    return !S_ISREG(job.status->st_mode) && !S_ISDIR(job.status->st_mode);
}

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

const RunTable* tableWithIdentity(const CipherRun& run, const std::optional<FileIdentity>& identity) {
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

// Why a source that was to go stays, if it does: it is write-protected, or
// it did not stay as it was read.
void refuseIfKept(const std::string& inputName, std::optional<SourceDeletion> answer) {
    const SourceDeletion deletion = answer.value_or(SourceDeletion::changed);
    if (deletion == SourceDeletion::writeProtected)
        throw PlatformFailure(inputName + ": write-protected; kept");
    if (deletion == SourceDeletion::otherNames)
        throw PlatformFailure(inputName + ": has other names (hard links) now; kept");
    if (deletion != SourceDeletion::deleted)
        throw PlatformFailure(inputName + ": changed while it was read; kept");
}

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
        if (fd < 0) throw PlatformFailure("Cannot open", output, errno);
        directories_[parent] = fd;
    }

    struct Source {
        std::unique_ptr<OpenFiles> files;
        std::unique_ptr<InputSource> source;  // of files
        std::string input, output, inputName;
    };
    void add(Source source) { sources_.push_back(std::move(source)); }
    bool full() const { return sources_.size() >= most_; }

    // Syncs the outputs' file systems, then deletes the sources of the
    // outputs that are on the disk. The worst status.
    int finish(const KovaStreams& io, ProgressBar& progress) {
        std::map<std::string, int> errors = syncAll(io);
        int worst = kovaSuccess;
        for (auto& s : sources_) {
            try {
                if (const int err = errors[fs::path(s.output).parent_path().string()])
                    throw PlatformFailure(describeError("Cannot write", s.output, err) + "; " + s.inputName +
                                          " kept");
                refuseIfKept(s.inputName, s.source->deleteIfUnchanged());
            } catch (const PlatformFailure& failure) {
                worst = std::max(worst, reportFailure(io, &progress, gnuMessage(failure, {s.input, s.output}),
                                                      kovaFailed));
            }
        }
        sources_.clear();
        for (const auto& [name, fd] : directories_) ::close(fd);
        directories_.clear();
        return worst;
    }

private:
    // Each directory's file system synced once: directory name to the errno
    // of its sync.
    std::map<std::string, int> syncAll(const KovaStreams& io) const {
        std::map<dev_t, int> synced;  // device: errno of its sync
        std::map<std::string, int> errors;
        SystemCalls calls;
        calls.setInjector(io.faults);
        for (const auto& [parent, fd] : directories_) {
            const std::filesystem::path directory = parent;
            struct stat info {};
            int err = calls.fstat(directory, fd, &info) == 0 ? 0 : errno;
            if (err == 0 && synced.count(info.st_dev)) {
                err = synced[info.st_dev];
            } else if (err == 0) {
                if (calls.syncFileSystem(directory, fd) != 0) err = errno;
                synced[info.st_dev] = err;
            }
            errors[parent] = err;
        }
        return errors;
    }

    static constexpr rlim_t wanted = 65536;
    std::size_t most_ = 4096;
    std::map<std::string, int> directories_;
    std::vector<Source> sources_;
};

// The refusals about the output, made before anything is opened: it is the
// input, a table of the run, a file kept without --force, or a terminal
// that encrypted bytes would reach.
// The input's identity, for the checks after.
std::optional<FileIdentity> checkOutput(const CipherRun& run, const Job& job, const std::string& inputName,
                                        const std::string& outputName) {
    const KovaStreams& io = run.io;
    const bool toStdout = job.output == "-";
    if (toStdout) requireOpen(io.outputFd, "standard output");
    const OutputName target =
        toStdout ? OutputName{false, identityOfDescriptor(io.outputFd)} : checkOutputName(job.output);
    const auto input = job.input == "-" ? identityOfDescriptor(io.inputFd) : inputIdentity(job);
    if (target.identity && input == target.identity)
        throw Refusal{inputName + " and " + outputName + " are the same file"};
    if (const RunTable* table = tableWithIdentity(run, target.identity))
        throw Refusal{outputName + " is the table file " + table->table.shown};
    refuseExisting(outputName, target, run.args.force);
    if (toStdout && run.encrypting && ::isatty(io.outputFd) && !run.args.force)
        throw Refusal{"standard output is a terminal; encrypted bytes are not written to it (--force does)"};
    return input;
}

// With --delete: the input as checked, which only a plain file with one
// name and a file for its output passes.
std::optional<struct stat> checkDeletion(const CipherRun& run, const Job& job,
                                         const std::optional<FileIdentity>& input,
                                         const std::string& inputName, const std::string& outputName) {
    const bool fromStdin = job.input == "-";
    if (run.args.remove && tableWithIdentity(run, input))
        throw Refusal{inputName + " is the table file; deleting it would leave its files undecryptable"};
    if (!run.args.remove) return std::nullopt;
    std::optional<struct stat> checked;
    if (!fromStdin) checked = plainFile(job.input);
    const bool deleteSource = checked.has_value();
    const bool stream = !fromStdin && inputIsStream(job);
    if (!deleteSource && !fromStdin && !stream && ::access(job.input.c_str(), F_OK) != 0)
        throw PlatformFailure("Cannot open", job.input, errno);
    if (fromStdin || stream)
        throw Refusal{"--delete: " + inputName + " is a pipe or a device, which is never deleted"};
    struct stat link {};
    if (!deleteSource && ::lstat(job.input.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        throw Refusal{"--delete: " + inputName +
                      " is a symbolic link; neither it nor the file it leads to is deleted"};
    if (!deleteSource || job.output == "-")
        throw Refusal{"--delete: " + inputName + " to " + outputName +
                      ": only a file whose output is a file is deleted"};
    if (checked->st_nlink > 1)
        throw Refusal{"--delete: " + inputName +
                      " has other names (hard links); the plaintext would stay under them"};
    return checked;
}

// Decrypting: the table that the header read names.
const RunTable& tableOfHeader(const CipherRun& run, std::string_view read, const std::string& inputName) {
    const std::string header(read);
    const std::size_t got = header.size();
    const std::string_view signature = headerSignature;
    if (got > 0 && got < headerSize &&
        signature.substr(0, std::min(got, signature.size())) ==
            std::string_view(header).substr(0, signature.size()))
        throw Refusal{inputName + ": the header is cut short (" + std::to_string(got) + " of " +
                      std::to_string(headerSize) + " bytes)"};
    if (checkFileHeader(header, initialHeader()) == HeaderCheck::wrongSignature)
        throw Refusal{inputName + ": not encrypted by KOVA (no " + std::string(headerSignature) +
                      " signature)"};
    return tableFor(run, header, inputName);
}

// Where the job's bytes go: standard output, or a new file that takes the
// place of its name when whole.
std::unique_ptr<ByteSink> openSink(const CipherRun& run, const Job& job, OpenFiles& files, FileSource* read,
                                   bool deleteSource, DeleteGroup* group) {
    if (job.output == "-")
        return std::make_unique<DescriptorSink>(files.calls(), run.io.outputFd, "standard output");
    if (run.args.outputDir) makeDirectoriesFor(job.output);
    // A new output is synced only when its source goes next, and in a
    // batch with the rest of its group.
    if (deleteSource && group) group->expect(job.output);
    auto file = std::make_unique<FileSink>(files, job.output, run.encrypting ? 0666 : Files::privateMode,
                                           run.args.force, deleteSource && !group);
    // As gzip and ccrypt do: an archive's dates are its history.
    if (read) file->keepTimes(read->times());
    if (read && !run.encrypting && run.args.keepMode) file->setMode(read->mode());
    return file;
}

// The header when encrypting, else the table it names; then every byte of
// source through the table into the sink opened after, then the commit.
// The table used, and the answer of the source's deletion when end asked
// for it.
std::pair<const RunTable*, RunEnd> mapJob(const CipherRun& run, const Job& job, ByteSource& source,
                                          const std::function<ByteSink&()>& openInto, SourceEnd end,
                                          ProgressBar* shared, const std::string& inputName) {
    const KovaStreams& io = run.io;
    const bool toStdout = job.output == "-";
    const RunTable* table = &run.tables.front();
    ByteTable bytes{};
    RunEnd ended;
    std::optional<ProgressBar> own;
    ProgressBar* bar = shared;
    const auto opened = [&]() -> ByteSink& {
        ByteSink& into = openInto();
        if (!bar) {
            // Not into decrypted text on the same terminal.
            const bool shown = io.errIsTerminal && !run.args.quiet && !(toStdout && io.outputIsErrorTerminal);
            bar = &own.emplace(
                io.err, std::string("kova: ") + (run.encrypting ? "encrypting " : "decrypting ") + inputName,
                source.remaining(), shown, io.terminalColumns);
        }
        return into;
    };
    const RunProgress progress = [&](std::int64_t done) {
        throwIfStopped();
        bar->update(done);
    };
    try {
        if (run.encrypting) {
            bytes = byteTableFrom(table->table.file.table.encodeTable);
            ByteSink& into = opened();
            ended = encryptRun(source, into, table->currentHeader, bytes, progress, end);
        } else {
            const auto tableOf = [&](std::string_view header) {
                table = &tableOfHeader(run, header, inputName);
                bytes = byteTableFrom(table->table.file.table.decodeTable);
                return &bytes;
            };
            ended = decryptRun(source, tableOf, opened, progress, end);
        }
    } catch (const PlatformFailure&) {
        if (toStdout && readerGone(io.outputFd) && !io.pipeSignalIgnored) throw PipeClosed{};
        throw;
    }
    return {table, ended};
}

void cipherJob(const CipherRun& run, const Job& job, ProgressBar* shared, DeleteGroup* group = nullptr) {
    const KovaStreams& io = run.io;
    const bool toStdout = job.output == "-";
    const std::string inputName = shownName(job.input, "standard input");
    const std::string outputName = shownName(job.output, "standard output");

    const auto input = checkOutput(run, job, inputName, outputName);
    const std::optional<struct stat> checked = checkDeletion(run, job, input, inputName, outputName);
    const bool deleteSource = checked.has_value();

    // On the heap: a batch may hold it, and the source, until the group's
    // outputs are on the disk.
    auto heldFiles = std::make_unique<OpenFiles>();
    OpenFiles& files = *heldFiles;
    files.setFaultInjector(io.faults);
    files.assumeUmask(run.umask);
    std::unique_ptr<InputSource> source =
        openSource(job.input, files, io, checked ? std::optional(kova::identityOf(*checked)) : std::nullopt,
                   job.status ? std::optional(inputIsStream(job)) : std::nullopt);

    FileSource* read = source->namedFile();
    std::unique_ptr<ByteSink> sink;
    std::unique_ptr<ByteSink> text;
    const auto openInto = [&]() -> ByteSink& {
        sink = openSink(run, job, files, read, deleteSource, group);
        if (run.args.text) text = std::make_unique<DosTextSink>(*sink);
        return text ? *text : *sink;
    };
    // Only the file that was read goes, and only if it stayed as it was
    // read: bytes written to it meanwhile are in no output. A read-only
    // input stays too, whatever --force says: it was protected from
    // deletion, as on the DOS machine. In a batch that is asked when the
    // group's outputs are on the disk.
    const bool deleteNow = deleteSource && !(read && group);
    const RunTable* table = nullptr;
    RunEnd ended;
    try {
        std::tie(table, ended) =
            mapJob(run, job, *source, openInto, deleteNow ? SourceEnd::deleteIfUnchanged : SourceEnd::keep,
                   shared, inputName);
    } catch (const NameTaken&) {
        // Another run or program took the name while this one worked.
        throw Refusal{outputName + ": already exists (--force replaces it)"};
    }
    if (!toStdout && files.madeOwnerOnly(targetFileNumber))
        io.err << "kova: note: " << outputName
               << " could not keep the old file's group or access list; it is readable by you only\n";

    if (deleteNow)
        refuseIfKept(inputName, ended.deletionAnswer());
    else if (deleteSource)
        group->add({std::move(heldFiles), std::move(source), job.input, job.output, inputName});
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
// The valid tables of a directory given as -t, in the order of their names.
void addDirectoryTables(std::vector<RunTable>& tables, const std::string& directory, const CipherArgs& args,
                        const KovaStreams& io) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    const std::size_t before = tables.size();
    for (const auto& name : names) {
        LoadedTable loaded{readTable(name, io.faults), false, q(name)};
        // A directory of tables holds notes and backups too.
        if (loaded.file.check != TableFileCheck::validTable || headerNameFor(name).empty()) continue;
        tables.push_back(runTable(args, std::move(loaded), name, io, false));
    }
    if (tables.size() == before) throw Refusal{"--table: " + q(directory) + " holds no valid table"};
}

std::vector<RunTable> runTables(bool encrypting, const CipherArgs& args, const KovaStreams& io,
                                bool stdinIsData) {
    std::vector<RunTable> tables;
    for (const auto& file : args.tables) {
        struct stat info {};
        if (file != "-" && ::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (encrypting)
                throw Refusal{"--table: " + q(file) + " is a directory; encrypt takes one table file"};
            addDirectoryTables(tables, file, args, io);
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

std::vector<std::string> checkEndings(const CipherArgs& args);

// The refusals of options that do not go together; the suffixes of a batch.
std::vector<std::string> checkCipherArgs(bool encrypting, const CipherArgs& args) {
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
    return checkEndings(args);
}

// The batch's suffixes, once the endings, the directory and the tables given are checked.
std::vector<std::string> checkEndings(const CipherArgs& args) {
    std::vector<std::string> suffixes = args.suffixes;
    if (suffixes.empty()) suffixes.push_back(defaultSuffix);
    for (const auto& suffix : suffixes)
        if (suffix.empty() || suffix.find('/') != std::string::npos)
            throw Refusal{"--suffix: " + q(suffix) + " is not a name's ending"};
    if (args.extension && args.extension->find('/') != std::string::npos)
        throw Refusal{"--extension: " + q(*args.extension) + " is not a name's ending"};
    if (args.outputDir && args.outputDir->empty()) throw Refusal{"--output-dir: the directory name is empty"};
    if (args.tables.empty()) throw Refusal{"--table is required"};
    return suffixes;
}

// The size of each file a batch will read, 0 for the ones it will not.
std::vector<std::int64_t> inputSizes(const std::vector<BatchFile>& inputs) {
    std::vector<std::int64_t> sizes;
    sizes.reserve(inputs.size());
    for (const auto& file : inputs) {
        const bool counted = !file.output.empty() && file.status && S_ISREG(file.status->st_mode);
        sizes.push_back(counted ? file.status->st_size : 0);
    }
    return sizes;
}

// One file of a batch: its status, its failure reported.
int batchJob(const CipherRun& run, const Job& job, ProgressBar& progress, DeleteGroup* group) {
    const KovaStreams& io = run.io;
    try {
        cipherJob(run, job, &progress, group);
    } catch (const PlatformFailure& failure) {
        return reportFailure(io, &progress, gnuMessage(failure, namesOf(run, job)), kovaFailed);
    } catch (const Refusal& refusal) {
        return reportFailure(io, &progress, refusal.message, kovaRefused);
    } catch (const fs::filesystem_error& error) {
        return reportFailure(
            io, &progress,
            "cannot make the directory " + q(error.path1().string()) + ": " + error.code().message(),
            kovaFailed);
    }
    return kovaSuccess;
}

// Every file on its own: one that fails is reported and the rest go on.
int runBatch(const CipherRun& run, const std::vector<std::string>& suffixes) {
    const CipherArgs& args = run.args;
    const KovaStreams& io = run.io;
    const BatchNaming naming{run.encrypting, suffixes, args.extension, args.outputDir};
    const std::vector<BatchFile> inputs = batchFiles(args.files, args.recursive, naming);
    const std::vector<std::int64_t> sizes = inputSizes(inputs);
    std::int64_t total = 0;
    for (const auto size : sizes) total += size;
    const std::string label = std::string("kova: ") + (run.encrypting ? "encrypting " : "decrypting ") +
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
        worst = std::max(worst, batchJob(run, {file.input, file.output, file.status}, progress,
                                         group ? &*group : nullptr));
        if (group && group->full()) worst = std::max(worst, group->finish(io, progress));
    }
    if (group) worst = std::max(worst, group->finish(io, progress));
    return worst;
}

}  // namespace

int cipher(bool encrypting, const CipherArgs& args, const KovaStreams& io) {
    const bool batch = args.batch || args.recursive;
    const std::vector<std::string> suffixes = checkCipherArgs(encrypting, args);

    std::vector<Job> jobs;
    if (args.files.empty())
        jobs.push_back({"-", "-"});
    else if (!batch)
        jobs.push_back({args.files[0], args.files[1]});

    const bool stdinIsData = !jobs.empty() && jobs.front().input == "-";
    CipherRun run{encrypting, args, io, runTables(encrypting, args, io, stdinIsData)};
    if (batch) return runBatch(run, suffixes);
    try {
        cipherJob(run, jobs.front(), nullptr);
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure, namesOf(run, jobs.front())));
    }
    return kovaSuccess;
}

}  // namespace kova::cli
