#include "cli/kova_cli.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cipher/byte_map.h"
#include "cipher/file_header.h"
#include "cli/kova_io.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "table/translation_table.h"
#include "platform/text.h"

namespace kova {

namespace fs = std::filesystem;

namespace {

// Input or usage that kova will not take: exit status 2.
struct Refusal {
    std::string message;
};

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
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return identityOf(info);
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
        throw Refusal{file + ": not a regular file; kova replaces only files (- is standard output)"};
    return {true, resolved ? identityOf(info) : std::nullopt};
}

void refuseExisting(const std::string& file, const OutputName& output, bool force) {
    if (output.exists && !force) throw Refusal{file + ": already exists (--force replaces it)"};
}

std::string headerNameOption(const std::string& name) {
    const std::string normal = capitals(trimBlanks(name));
    if (normal.empty()) throw Refusal{"--name: the table name is empty"};
    if (normal.size() > tableNameSize)
        throw Refusal{"--name: " + name + " is longer than " + std::to_string(tableNameSize) + " characters"};
    return normal;
}

std::string tableCheckReason(const TableFile& table) {
    if (table.check == TableFileCheck::tooShort)
        return "shorter than 256 bytes (" + std::to_string(table.length) + " bytes)";
    return "a byte value occurs twice in its first 256 bytes";
}

TableFile loadTable(const std::string& file, FaultInjector* faults) {
    if (file == "-") throw Refusal{"--table: a table is read from a file, not from standard input"};
    TableFile table = readTable(file, faults);
    if (table.check != TableFileCheck::validTable)
        throw Refusal{file + ": not a valid table: " + tableCheckReason(table)};
    return table;
}

std::string inQuotes(std::string_view name) { return "\"" + printable(name) + "\""; }

// IN as a source: standard input, a file as file 1, or a pipe or device by
// name (a shell's <(...)), read to its end.
std::unique_ptr<ByteSource> openSource(const std::string& input, OpenFiles& files, const KovaStreams& io) {
    if (input == "-") return std::make_unique<DescriptorSource>(io.inputFd, "standard input");
    struct stat info {};
    if (::stat(input.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        // Opening a FIFO waits for its writer; a stop ends that wait.
        if (fd < 0 && errno == EINTR) throwIfStopped();
        if (fd < 0) throw PlatformFailure(describeError("Cannot open", input, errno));
        return std::make_unique<DescriptorSource>(fd, input, true);
    }
    return std::make_unique<FileSource>(files, input);
}

// --- table new ---------------------------------------------------------------

// A private directory beside the table's name: the table is made complete
// in there, owner-only, and only then given its name.
class Workshop {
public:
    explicit Workshop(const fs::path& target) {
        const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::string pattern = (parent / ".kova-table-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw PlatformFailure(describeError("Cannot create", target.string(), errno));
        path_ = pattern;
    }
    ~Workshop() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Workshop(const Workshop&) = delete;
    Workshop& operator=(const Workshop&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void syncPath(const fs::path& file, int flags, const std::string& name) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw PlatformFailure(describeError("Cannot write", name, errno));
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0 && err != EINVAL) throw PlatformFailure(describeError("Cannot write", name, err));
}

// Gives made the target's name. Without force an existing name is never
// replaced, even one that appeared while the table was made.
void placeTable(const fs::path& made, const std::string& target, bool force) {
    if (force) {
        if (::rename(made.c_str(), target.c_str()) != 0)
            throw PlatformFailure(describeError("Cannot replace", target, errno));
        return;
    }
    if (::link(made.c_str(), target.c_str()) == 0) return;
    if (errno == EEXIST) throw Refusal{target + ": already exists (--force replaces it)"};
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        throw PlatformFailure(describeError("Cannot create", target, errno));
    // A file system without hard links: the test and the rename are two
    // steps there.
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) throw Refusal{target + ": already exists (--force replaces it)"};
    if (::rename(made.c_str(), target.c_str()) != 0)
        throw PlatformFailure(describeError("Cannot create", target, errno));
}

int tableNew(const std::string& file, bool force, const KovaStreams& io) {
    if (file == "-") throw Refusal{"table new: a table is written to a file, not to standard output"};
    refuseExisting(file, checkOutputName(file), force);
    const fs::path target(file);
    Workshop workshop(target);
    {
        // The program's own generation and table file, over a drive C that
        // holds nothing but the new table.
        Files files(workshop.path());
        TranslationTable table;
        files.setFaultInjector(io.faults);
        generateTable(table, files, "TABLE");
        resetTables(table);
    }
    const fs::path made = workshop.path() / "TABLE";
    if (::chmod(made.c_str(), 0600) != 0) throw PlatformFailure(describeError("Cannot create", file, errno));
    syncPath(made, O_RDONLY, file);
    throwIfStopped();
    placeTable(made, file, force);
    syncPath(target.parent_path().empty() ? fs::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY,
             file);

    const std::string name = headerNameFor(file);
    if (name.empty())
        io.err << "kova: note: " << file << "'s name gives no table name; encrypt and decrypt need --name\n";
    else if (namePart(file).size() > tableNameSize)
        io.err << "kova: note: the header names this table " << inQuotes(name) << ", the first "
               << tableNameSize << " characters of its file's name\n";
    return kovaSuccess;
}

// --- encrypt, decrypt --------------------------------------------------------

struct CipherArgs {
    std::string table;
    std::optional<std::string> name;
    std::string input;
    std::string output;
    bool force = false;
};

int cipher(bool encrypting, const CipherArgs& args, const KovaStreams& io) {
    const std::string headerName = args.name ? headerNameOption(*args.name) : headerNameFor(args.table);
    if (headerName.empty()) throw Refusal{args.table + ": its name gives no table name (--name sets one)"};

    const bool fromStdin = args.input == "-";
    const bool toStdout = args.output == "-";
    const std::string inputName = fromStdin ? "standard input" : args.input;
    const std::string outputName = toStdout ? "standard output" : args.output;

    const OutputName target =
        toStdout ? OutputName{false, identityOfDescriptor(io.outputFd)} : checkOutputName(args.output);
    const auto input = fromStdin ? identityOfDescriptor(io.inputFd) : identityOfPath(args.input);
    if (target.identity && input == target.identity)
        throw Refusal{inputName + " and " + outputName + " are the same file"};
    if (target.identity && identityOfPath(args.table) == target.identity)
        throw Refusal{outputName + " is the table file " + args.table};
    refuseExisting(outputName, target, args.force);
    if (toStdout && encrypting && ::isatty(io.outputFd) && !args.force)
        throw Refusal{"standard output is a terminal; encrypted bytes are not written to it (--force does)"};

    const TableFile table = loadTable(args.table, io.faults);
    std::string currentHeader = initialHeader();
    setTableName(currentHeader, headerName);

    OpenFiles files;
    files.setFaultInjector(io.faults);
    const std::unique_ptr<ByteSource> source = openSource(args.input, files, io);

    if (!encrypting) {
        std::array<std::uint8_t, headerSize> bytes{};
        const std::size_t got = source->read(bytes.data(), bytes.size());
        const std::string header(reinterpret_cast<const char*>(bytes.data()), got);
        switch (checkFileHeader(header, currentHeader)) {
            case HeaderCheck::headerAccepted:
                break;
            case HeaderCheck::wrongSignature:
                throw Refusal{inputName + ": This file was not encrypted by KOVA."};
            case HeaderCheck::wrongTable:
                throw Refusal{
                    inputName +
                    ": This file was not encrypted using the table now in memory.\nkova: " + inputName +
                    " names the table " + inQuotes(trimBlanks(FileHeader::from(header).tableName)) + ", " +
                    args.table + " is " + inQuotes(headerName) + " (--name sets the name to expect)"};
        }
    }

    std::unique_ptr<ByteSink> sink;
    if (toStdout)
        sink = std::make_unique<DescriptorSink>(io.outputFd, outputName);
    else
        sink = std::make_unique<FileSink>(files, args.output);
    if (encrypting) {
        const std::string header = FileHeader::from(currentHeader).bytes();
        sink->write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    }
    {
        ProgressBar progress(io.err,
                             std::string("kova: ") + (encrypting ? "encrypting " : "decrypting ") + inputName,
                             source->remaining(), io.errIsTerminal);
        mapStream(*source, *sink,
                  byteTableFrom(encrypting ? table.table.encodeTable : table.table.decodeTable), progress);
    }
    sink->commit();
    return kovaSuccess;
}

// --- info, check-table -------------------------------------------------------

int info(const std::string& file, const KovaStreams& io) {
    OpenFiles files;
    files.setFaultInjector(io.faults);
    const std::unique_ptr<ByteSource> source = openSource(file, files, io);
    const std::string name = file == "-" ? "standard input" : file;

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
    if (file == "-") throw Refusal{"check-table: a table is read from a file, not from standard input"};
    const TableFile table = readTable(file, io.faults);
    if (table.check != TableFileCheck::validTable) {
        io.out << file << ": not a valid table: " << tableCheckReason(table) << "\n";
        return kovaRefused;
    }
    const std::string name = headerNameFor(file);
    io.out << file << ": valid table\n";
    if (name.empty())
        io.out << "table name: none (its file's name gives none; --name sets one)\n";
    else if (namePart(file).size() > tableNameSize)
        io.out << "table name: " << printable(name) << " (the first " << tableNameSize
               << " characters of its file's name)\n";
    else
        io.out << "table name: " << printable(name) << "\n";
    return kovaSuccess;
}

constexpr const char* footer =
    "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input.\n"
    "IN or OUT - is standard input or output. See kova(1).";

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
        "reading and writing the same files as kovashield.",
        "kova"};
    app.set_version_flag("--version", std::string("kova ") + KOVA_VERSION);
    app.require_subcommand(1);
    app.footer(footer);

    std::string tableFile;
    bool force = false;
    auto* table = app.add_subcommand("table", "Translation table files");
    table->require_subcommand(1);
    auto* tableNewCommand = table->add_subcommand("new", "Make a new table file from the system's entropy");
    tableNewCommand->add_option("FILE", tableFile, "The table file to write")->required()->type_name("");
    tableNewCommand->add_flag("-f,--force", force, "Replace an existing file");

    CipherArgs cipherArgs;
    std::string nameOption;
    auto addCipher = [&](const char* command, const char* help) {
        auto* sub = app.add_subcommand(command, help);
        sub->add_option("-t,--table", cipherArgs.table, "The table file")->required()->type_name("TABLE");
        sub->add_option("--name", nameOption,
                        "The table name in the header, instead of the table file's name")
            ->type_name("NAME");
        sub->add_flag("-f,--force", cipherArgs.force, "Replace an existing OUT");
        sub->add_option("IN", cipherArgs.input, "The file to read (- for standard input)")
            ->required()
            ->type_name("");
        sub->add_option("OUT", cipherArgs.output, "The file to write (- for standard output)")
            ->required()
            ->type_name("");
        return sub;
    };
    auto* encrypt = addCipher("encrypt", "Encrypt IN into OUT");
    auto* decrypt = addCipher("decrypt", "Decrypt IN into OUT");

    std::string file;
    auto* infoCommand = app.add_subcommand("info", "Show the header of an encrypted file");
    infoCommand->add_option("FILE", file, "The file to look at (- for standard input)")
        ->required()
        ->type_name("");
    auto* checkCommand = app.add_subcommand("check-table", "Check a table file and show its table name");
    checkCommand->add_option("FILE", file, "The table file")->required()->type_name("");

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, io.out, io.err);
            return kovaSuccess;
        }
        // An unknown command is left over as an extra argument, while the
        // library reports the missing command.
        const CLI::App* deepest = &app;
        while (!deepest->get_subcommands().empty()) deepest = deepest->get_subcommands().front();
        const auto left = deepest->remaining();
        if (dynamic_cast<const CLI::RequiredError*>(&e) && !left.empty() &&
            deepest->get_require_subcommand_min() > 0)
            io.err << "kova: " << left.front() << ": no such command";
        else
            io.err << "kova: " << e.what();
        io.err << "\nRun 'kova --help' for more information.\n";
        return kovaRefused;
    }

    try {
        if (tableNewCommand->parsed()) return tableNew(tableFile, force, io);
        if (encrypt->parsed() || decrypt->parsed()) {
            for (auto* sub : {encrypt, decrypt})
                if (sub->parsed() && sub->count("--name") > 0) cipherArgs.name = nameOption;
            return cipher(encrypt->parsed(), cipherArgs, io);
        }
        if (infoCommand->parsed()) return info(file, io);
        if (checkCommand->parsed()) return checkTable(file, io);
    } catch (const Refusal& refusal) {
        io.err << "kova: " << refusal.message << "\n";
        return kovaRefused;
    } catch (const PlatformFailure& failure) {
        io.err << "kova: " << failure.what() << "\n";
        return kovaFailed;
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
