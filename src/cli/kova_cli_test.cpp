// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_cli.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "cipher/transform.h"
#include "cli/kova_messages.h"
#include "files/files.h"
#include "filespec/file_spec.h"
#include "table/translation_table.h"
#include "testing/as_user.h"
#include "testing/fail_one_call.h"
#include "testing/ordinary_user.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"

// Tests the kova command line from two sides: runInProcess calls runKova with string streams and
// chosen descriptors, and KovaProcess spawns the real binary on pipes. Expected bytes come from
// encrypted() or from ProgramSide, which drives the program's own table and cipher calls over a
// temporary drive, so kova's results are checked against something other than its own output. Most
// cases share the KovaCommands fixture, a fresh directory with good, damaged and foreign tables
// and files. Nearly every test that writes also checks through hiddenNames that no temporary file
// stays behind.
extern char** environ;

namespace kova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Random bytes with every byte value at least once, whatever the size.
std::string mixedBytes(std::size_t size, unsigned seed) {
    std::string bytes = randomBytes(size, seed);
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 256); ++i) bytes[i] = static_cast<char>(i);
    return bytes;
}

// What an encrypted file holds, built without any of the code under test.
std::string encrypted(std::string_view table, std::string_view name, std::string_view plain) {
    // resize both pads and cuts: "GOOD.TBL" gains four blanks, and a longer name loses what
    // follows its twelfth character. With the 8-byte signature in front, the header is 20 bytes,
    // the length that the messages about a short header quote.
    std::string name12(name);
    name12.resize(12, ' ');
    std::string out = "QVX-KOVA" + name12;
    // The cast matters where char is signed: byte 0xE9 would otherwise be a negative number and
    // index far outside the table instead of at 233.
    for (const char c : plain) out.push_back(table[static_cast<std::uint8_t>(c)]);
    return out;
}

// Names that a run left behind beside its output: temporary files and
// directories all start with a dot.
std::vector<std::string> hiddenNames(const fs::path& dir) {
    // directory_iterator leaves out "." and "..", so whatever starts with a dot here is a real
    // entry. The names are returned rather than a count, so that a failed IsEmpty() shows what was
    // left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().front() == '.')
            names.push_back(entry.path().filename().string());
    return names;
}

// --- The program's side ---------------------------------------------------------

// The program's own way with table and encrypted files, over a drive C in a
// fresh directory: the typed name parsed as its commands parse it, the last
// two steps of Create and Load, and its encrypt and decrypt runs. A headless
// run of the whole program through its menu can take the place of these
// four calls without touching the tests that use them.
class ProgramSide {
public:
    // Paths typed as C:\TABLES\... need this directory to exist before a table is created or
    // loaded in it.
    ProgramSide() { fs::create_directory(drive / "tables"); }

    void createTable(std::string_view typed) {
        generateTable(table, files, typed);
        setTableName(header, parsedName(typed));
    }
    void loadTable(std::string_view typed) {
        ASSERT_EQ(loadTableFile(table, files, typed), TableFileCheck::validTable);
        setTableName(header, parsedName(typed));
    }
    void encrypt(std::string_view source, std::string_view target) {
        encryptFile(files, source, target, table, header);
    }
    HeaderCheck decrypt(std::string_view source, std::string_view target) {
        return decryptFile(files, source, target, table, header);
    }

    // Gives the name as the program's parser leaves it, still padded with blanks to 12 characters,
    // whereas headerNameFor returns it trimmed. Tests that compare the two have to pad the
    // expected text first.
    std::string parsedName(std::string_view typed) const {
        FileSpec spec;
        setSpecText(spec, typed);
        parseFileSpec(spec, files);
        return spec.name;
    }
    std::string host(std::string_view relative) const { return (drive / relative).string(); }

    // The order of these members is needed: files is built from drive.path(), so drive must be
    // constructed before it and destroyed after it.
    TempDir drive;
    Files files{drive.path()};
    TranslationTable table;
    // Holds the signature in its first 8 bytes and the table name after them, which is why a test
    // reads the name with substr(8).
    std::string header = initialHeader();
};

// --- Running kova -------------------------------------------------------------

struct Result {
    // No kova status is negative, so -1 can't be mistaken for the outcome of a run.
    int status = -1;
    std::string out;
    std::string err;
};

struct InProcess {
    int inputFd = -1;
    int outputFd = -1;
    bool errIsTerminal = false;
    FaultInjector* faults = nullptr;
    bool outputIsErrorTerminal = false;
    std::size_t columns = 80;
};

Result runInProcess(const std::vector<std::string>& args, const InProcess& how = {}) {
    std::ostringstream out;
    std::ostringstream err;
    KovaStreams streams{how.inputFd, how.outputFd, out, err, how.errIsTerminal, how.faults};
    streams.outputIsErrorTerminal = how.outputIsErrorTerminal;
    streams.terminalColumns = how.columns;
    Result result;
    result.status = runKova(args, streams);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Reads until end of file, which on a pipe comes only when every copy of its writing end is
// closed. An interrupted read is tried again; any other error ends the loop and returns what has
// arrived so far.
std::string readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return bytes;
}

// The real kova binary, started without a shell, with its standard streams
// on pipes.
class KovaProcess {
public:
    struct Ended {
        int exitStatus = -1;  // -1 when a signal ended it
        int signal = 0;
        std::string out;
        std::string err;
    };

    // With closeOutput, nothing reads standard output: its pipe is closed.
    // The signals in ignored are ignored from its start, as nohup and a
    // shell's background job start a program.
    explicit KovaProcess(const std::vector<std::string>& args, bool closeOutput = false,
                         const std::vector<int>& ignored = {}) {
        // A child that stops reading must fail our write, not end the tests.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        // Ignored here for the moment of the spawn: the child inherits that.
        std::vector<std::pair<int, struct sigaction>> restore;
        for (const int s : ignored) {
            sigdelset(&defaults, s);
            struct sigaction ignore {
            }, before{};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(s, &ignore, &before);
            restore.emplace_back(s, before);
        }
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> argv{KOVA_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, KOVA_EXE, &actions, &attributes, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (const auto& [s, before] : restore) ::sigaction(s, &before, nullptr);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) throw std::runtime_error("posix_spawn");
        input_ = in[1];
        if (closeOutput) {
            ::close(out[0]);
        } else {
            outReader_ = std::thread([this, fd = out[0]] {
                out_ = readAll(fd);
                ::close(fd);
            });
        }
        errReader_ = std::thread([this, fd = err[0]] {
            err_ = readAll(fd);
            ::close(fd);
        });
    }
    ~KovaProcess() {
        if (pid_ > 0) wait();
    }

    // Returns false once the child no longer reads.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            // A write to a pipe may take only part of the bytes, so the loop drops what was
            // accepted and goes on with the rest. With SIGPIPE ignored, a child that has gone
            // shows up as a negative result here.
            const ssize_t n = ::write(input_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Setting input_ to -1 makes a second call harmless, so a test may close the input early and
    // wait() can still call this. A closed descriptor number must not be closed twice, as another
    // file may have taken it meanwhile.
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Only valid before wait(). Afterwards pid_ is -1, which kill takes to mean every process that
    // the caller may signal.
    void signal(int signal) { ::kill(pid_, signal); }

    // The input is closed first, since a child that reads to the end would otherwise never finish.
    // Waiting for the child before joining is fine because the readers keep emptying its pipes
    // meanwhile. Call it once per process: it moves the collected texts out and the threads can't
    // be joined again.
    Ended wait() {
        closeInput();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (outReader_.joinable()) outReader_.join();
        errReader_.join();
        Ended ended;
        // Just one of the two branches applies to an ended child, so either exitStatus keeps its
        // -1 or signal keeps its 0. Tests tell an exit from a death by signal through that.
        if (WIFEXITED(status)) ended.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
        ended.out = std::move(out_);
        ended.err = std::move(err_);
        return ended;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread outReader_;
    std::thread errReader_;
    std::string out_;
    std::string err_;
};

// The result of write is deliberately not looked at: kova may refuse its input after the header
// and exit with most of it unread, and the caller then judges the status and messages from wait().
KovaProcess::Ended runBinary(const std::vector<std::string>& args, std::string_view input = {}) {
    KovaProcess kova(args);
    kova.write(input);
    return kova.wait();
}

// --- Interop with the program ---------------------------------------------------

TEST(KovaInterop, ProgramsFilesOpenInKovaAndKovasInTheProgram) {
    ProgramSide program;
    const std::string plain = mixedBytes((3 << 20) + 77, 1);
    writeWholeFile(program.host("PLAIN.BIN"), plain);

    // The program makes the table and encrypts; kova decrypts.
    program.createTable("c:\\tables\\mytab.tbl");
    program.encrypt("C:\\PLAIN.BIN", "C:\\SECRET.QVX");
    const std::string table = program.host("tables/mytab.tbl");
    Result r = runInProcess({"decrypt", "-t", table, program.host("SECRET.QVX"), program.host("back.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readWholeFile(program.host("back.bin")) == plain);

    // kova encrypts with the same table: byte for byte the program's file.
    r = runInProcess({"encrypt", "-t", table, program.host("PLAIN.BIN"), program.host("kova.qvx")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readWholeFile(program.host("kova.qvx")) == readWholeFile(program.host("SECRET.QVX")));

    // kova makes a table and encrypts; the program loads it and decrypts.
    r = runInProcess({"table", "new", program.host("tables/keys.tbl")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_EQ(fs::status(program.host("tables/keys.tbl")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    r = runInProcess({"encrypt", "-t", program.host("tables/keys.tbl"), program.host("PLAIN.BIN"),
                      program.host("keys.qvx")});
    ASSERT_EQ(r.status, 0) << r.err;
    program.loadTable("C:\\TABLES\\KEYS.TBL");
    ASSERT_TRUE(isTableLoaded(program.table));
    EXPECT_EQ(readTableFile(program.files, "C:\\TABLES\\KEYS.TBL").check, TableFileCheck::validTable);
    EXPECT_EQ(program.decrypt("C:\\KEYS.QVX", "C:\\KEYS.OUT"), HeaderCheck::headerAccepted);
    EXPECT_TRUE(readWholeFile(program.host("KEYS.OUT")) == plain);

    // And the program's file with kova's table opens in kova.
    program.encrypt("C:\\PLAIN.BIN", "C:\\BYPROG.QVX");
    r = runInProcess({"decrypt", "-t", program.host("tables/keys.tbl"), program.host("BYPROG.QVX"),
                      program.host("byprog.out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readWholeFile(program.host("byprog.out")) == plain);
    EXPECT_THAT(hiddenNames(program.drive.path()), IsEmpty());
    EXPECT_THAT(hiddenNames(program.drive / "tables"), IsEmpty());
}

TEST(KovaInterop, HeaderNameIsTheOneTheProgramGivesTheSameFile) {
    struct Case {
        std::string hostName;  // under tables/
        std::string typed;     // the same file as a user types it to the program
        std::string expected;
    };
    const Case cases[] = {
        {"mytab.tbl", "C:\\TABLES\\mytab.tbl", "MYTAB.TBL"},
        {"MyTab.Tbl", "tables\\MyTab.Tbl", "MYTAB.TBL"},
        {"averylongtablename.tbl", "c:\\tables\\averylongtablename.tbl", "AVERYLONGTAB"},
        {"abcdefgh.txt", "C:\\TABLES\\ABCDEFGH.TXT", "ABCDEFGH.TXT"},
        {"k", "C:\\TABLES\\k", "K"},
        // The keyboard gives the window code page 437: only a to z change,
        // and a name is cut at 12 characters, not bytes.
        {"caf\xc3\xa9.t", "C:\\TABLES\\caf\x82.t", "CAF\x82.T"},
        {"r\xc3\xa9pertoire\xc3\xa9s.tbl", "r\x82pertoire\x82s.tbl", "R\x82PERTOIRE\x82S"},
        {"\xc3\x89T\xc3\x89.tbl", "\x90T\x90.TBL", "\x90T\x90.TBL"},
    };
    ProgramSide program;
    for (const auto& c : cases) {
        writeWholeFile(program.host("tables/" + c.hostName), permutation(3));
        std::string expected = c.expected;
        expected.resize(12, ' ');
        EXPECT_EQ(program.parsedName(c.typed), expected) << c.typed;
        EXPECT_EQ(headerNameFor(program.host("tables/" + c.hostName)), c.expected) << c.hostName;
    }
    // Every separator the program or the host knows ends the directory part.
    EXPECT_EQ(headerNameFor("a\\b\\key.tbl"), "KEY.TBL");
    EXPECT_EQ(headerNameFor("A:KEY"), "KEY");
    EXPECT_EQ(headerNameFor("/x/y:z/w.q"), "W.Q");
    EXPECT_EQ(headerNameFor("dir/"), "");
    EXPECT_EQ(headerNameFor("odd:"), "");
}

// Files that kova wrote before it spelled table names in code page 437 still
// open; a name that code page 437 cannot spell keeps its bytes, and says so.
TEST(KovaInterop, AccentedTableNamesOldAndUntypable) {
    TempDir dir;
    const std::string table = permutation(8);
    const std::string plain = "Ch\x8are Agn\x8as\r\n";
    dir.write("caf\xc3\xa9.t", table);
    dir.write("\xd0\xba\xd0\xbb\xd1\x87.tbl", table);
    struct Case {
        std::string tableFile;
        std::string headerName;  // in the file to decrypt
        int status;
    };
    const Case cases[] = {
        {"caf\xc3\xa9.t", "CAF\x82.T", 0},
        {"caf\xc3\xa9.t", "CAF\xc3\xa9.T", 0},  // written by an earlier kova
        {"caf\xc3\xa9.t", "CAF\x90.T", 2},      // another name: the capital
        {"\xd0\xba\xd0\xbb\xd1\x87.tbl", "\xd0\xba\xd0\xbb\xd1\x87.TBL", 0},
    };
    for (const auto& c : cases) {
        dir.write("in", encrypted(table, c.headerName, plain));
        fs::remove(dir / "out");
        const Result r = runInProcess(
            {"decrypt", "-t", (dir / c.tableFile).string(), (dir / "in").string(), (dir / "out").string()});
        EXPECT_EQ(r.status, c.status) << printable(c.headerName) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(dir.read("out"), plain);
        }
    }
    // The refusal shows the header's name as the window shows it.
    dir.write("in", encrypted(table, "CAF\x90.T", plain));
    fs::remove(dir / "out");
    Result r = runInProcess(
        {"decrypt", "-t", (dir / "caf\xc3\xa9.t").string(), (dir / "in").string(), (dir / "out").string()});
    EXPECT_THAT(r.err, HasSubstr("its header names \"CAF\xc3\x89.T\", '" + (dir / "caf\xc3\xa9.t").string() +
                                 "' gives \"CAF\xc3\xa9.T\""));

    // kova writes the window's spelling, and the one it cannot have, raw.
    dir.write("p", plain);
    r = runInProcess(
        {"encrypt", "-t", (dir / "caf\xc3\xa9.t").string(), (dir / "p").string(), (dir / "a.kov").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_EQ(dir.read("a.kov"), encrypted(table, "CAF\x82.T", plain));
    r = runInProcess({"encrypt", "-t", (dir / "\xd0\xba\xd0\xbb\xd1\x87.tbl").string(), (dir / "p").string(),
                      (dir / "b.kov").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("has a character that code page 437 lacks; the header keeps its UTF-8 bytes"));
    EXPECT_EQ(dir.read("b.kov"), encrypted(table, "\xd0\xba\xd0\xbb\xd1\x87.TBL", plain));
    // --name is spelled the same way.
    r = runInProcess({"encrypt", "-t", (dir / "caf\xc3\xa9.t").string(), "--name", "n\xc3\xa9",
                      (dir / "p").string(), (dir / "c.kov").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("c.kov"), encrypted(table, "N\x82", plain));
}

// The working directory for a scope: the batch form mirrors relative paths.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(before_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path before_;
};

std::int64_t modifiedNs(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return -1;
    return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// An archive as the window left it on DOS: tables beside the documents,
// names in capitals, one with a code page 437 letter, suffixes the user
// chose, dates of its history. One command decrypts the whole tree, each
// file with the table its header names, under a new directory.
TEST(KovaArchive, ATreeOfOldFilesDecryptsInOneCommand) {
    ProgramSide program;
    for (const char* dir : {"DOCS/1994/LETTERS", "DOCS/1993"}) fs::create_directories(program.drive / dir);
    struct Document {
        std::string table;      // typed to the window
        std::string plain;      // typed, and its host name under DOCS
        std::string secret;     // typed, and its host name under DOCS
        std::string hostPlain;  // where kova writes it under OUT
        std::string hostSecret;
        std::string text;
        std::time_t modified;
    };
    const Document documents[] = {
        {"C:\\TABLES\\PERSONAL.TBL", "C:\\DOCS\\1994\\LETTERS\\ANDRE.TXT",
         "C:\\DOCS\\1994\\LETTERS\\ANDRE.KOV", "DOCS/1994/LETTERS/ANDRE.TXT", "DOCS/1994/LETTERS/ANDRE.KOV",
         "Cher Andr\x82,\r\n\r\nA bient\x93t.\r\n", 770'000'000},
        {"C:\\TABLES\\WORK.TBL", "C:\\DOCS\\1993\\BUDGET.TXT", "C:\\DOCS\\1993\\BUDGET.ENC",
         "DOCS/1993/BUDGET.TXT", "DOCS/1993/BUDGET.ENC", mixedBytes(70'000, 3), 740'000'000},
        {"C:\\TABLES\\CL\x90.TBL", "C:\\DOCS\\1994\\R\x82SUM\x82.TXT", "C:\\DOCS\\1994\\R\x82SUM\x82.KOV",
         "DOCS/1994/R\xc3\xa9SUM\xc3\xa9.TXT", "DOCS/1994/R\xc3\xa9SUM\xc3\xa9.KOV", "\x9c 1994\r\n",
         760'000'000},
    };
    Snapshot expected;
    for (const auto& d : documents) {
        program.createTable(d.table);
        writeWholeFile(program.host(d.hostPlain), d.text);
        program.encrypt(d.plain, d.secret);
        fs::remove(program.host(d.hostPlain));
        const timespec dated[2] = {{d.modified, 0}, {d.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, program.host(d.hostSecret).c_str(), dated, 0), 0) << d.hostSecret;
        expected[d.hostPlain] = d.text;
    }
    ASSERT_EQ(readWholeFile(program.host("DOCS/1994/R\xc3\xa9SUM\xc3\xa9.KOV")).substr(8, 12),
              "CL\x90.TBL     ");
    writeWholeFile(program.host("DOCS/README"), "not encrypted");

    const InDirectory in(program.drive.path());
    Result r = runInProcess({"decrypt", "-r", "-t", "tables", "-S", ".kov", "-S", ".enc", "-E", ".TXT",
                             "--output-dir", "OUT", "DOCS"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_TRUE(snapshot(program.drive / "OUT") == expected);
    for (const auto& d : documents)
        EXPECT_EQ(modifiedNs(program.host("OUT/" + d.hostPlain)), modifiedNs(program.host(d.hostSecret)))
            << d.hostPlain;

    // A header that no table names, or two different tables of one name:
    // that file is refused, the others done.
    fs::create_directory(program.drive / "OTHER");
    writeWholeFile(program.host("OTHER/WORK.TBL"), permutation(40));
    writeWholeFile(program.host("DOCS/GONE.KOV"), encrypted(permutation(41), "GONE.TBL", "x"));
    r = runInProcess({"decrypt", "-rv", "-t", "tables", "-t", "OTHER", "-t", "tables/PERSONAL.TBL", "-S",
                      ".KOV", "-S", ".enc", "-C", "AGAIN", "DOCS"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err,
                HasSubstr("kova: 'DOCS/1993/BUDGET.ENC': its header names \"WORK.TBL\", which 2 different "
                          "tables give: 'tables/WORK.TBL' 'OTHER/WORK.TBL' (one -t chooses)\n"));
    EXPECT_THAT(r.err, HasSubstr("kova: 'DOCS/GONE.KOV': its header names \"GONE.TBL\", which none of the 5 "
                                 "tables gives\n"));
    EXPECT_THAT(r.err, HasSubstr("kova: 'DOCS/1994/LETTERS/ANDRE.KOV' -> 'AGAIN/DOCS/1994/LETTERS/ANDRE' "
                                 "('tables/PERSONAL.TBL')\n"));
    EXPECT_TRUE(readWholeFile(program.host("AGAIN/DOCS/1994/R\xc3\xa9SUM\xc3\xa9")) == documents[2].text);
    EXPECT_FALSE(fs::exists(program.host("AGAIN/DOCS/1993/BUDGET")));
    EXPECT_FALSE(fs::exists(program.host("AGAIN/DOCS/GONE")));
}

// The program keeps a forward slash in the name it parses; --name lets kova
// meet such a table, in both directions.
TEST(KovaInterop, NameOptionMeetsATableTheProgramLoadedUnderAnotherSpelling) {
    ProgramSide program;
    writeWholeFile(program.host("tables/mytab.tbl"), permutation(5));
    program.loadTable("C:/TABLES/MYTAB.TBL");
    // "/TABLES/MYTAB.TBL" is cut to 12 characters, directory part included, and leaves
    // "/TABLES/MYTA". kova derives MYTAB.TBL from the same file, so the two headers disagree
    // although the table is the same.
    ASSERT_EQ(program.header.substr(8), "/TABLES/MYTA");
    writeWholeFile(program.host("plain"), "attack at dawn");
    program.encrypt("C:\\PLAIN", "C:\\SECRET");
    const std::string table = program.host("tables/mytab.tbl");

    Result r = runInProcess({"decrypt", "-t", table, program.host("SECRET"), program.host("out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("encrypted with another table: its header names \"/TABLES/MYTA\""));
    EXPECT_FALSE(fs::exists(program.host("out")));

    // The name is given in lower case to show that --name is capitalised just as a name taken from
    // a file is.
    r = runInProcess(
        {"decrypt", "-t", table, "--name", "/tables/myta", program.host("SECRET"), program.host("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(program.host("out")), "attack at dawn");

    // With its two blanks this value has 14 characters, yet it is accepted: blanks are trimmed
    // before the limit of 12 is applied.
    r = runInProcess({"encrypt", "--name", " /TABLES/MYTA ", "-t", table, program.host("plain"),
                      program.host("BACK.QVX")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(program.decrypt("C:\\BACK.QVX", "C:\\BACK"), HeaderCheck::headerAccepted);
    EXPECT_EQ(readWholeFile(program.host("BACK")), "attack at dawn");
}

// --- Every command's statuses and messages ----------------------------------------

class KovaCommands : public ::testing::Test {
protected:
    KovaCommands() {
        good = permutation(11);
        dir.write("good.tbl", good);
        dir.write("other.tbl", permutation(12));
        dir.write("short.tbl", good.substr(0, 100));
        std::string twice = good;
        // The table keeps its 256 bytes, but one value now occurs at both 10 and 200 and another
        // is gone, so it can't be reversed. That separates the check for repeats from the check
        // for length.
        twice[200] = twice[10];
        dir.write("twice.tbl", twice);
        // 256 + 744 gives 1000 bytes. The file is valid, as only the first 256 count, and its tail
        // consists of repeats that must not be held against it.
        dir.write("long.tbl", good + std::string(744, 'x'));
        // The part after the last colon is empty, so this is a good table whose file name yields
        // no header name.
        dir.write("named:", good);
        dir.write("plain.txt", plain);
        dir.write("secret.qvx", encrypted(good, "GOOD.TBL", plain));
        dir.write("other.qvx", encrypted(permutation(12), "OTHER.TBL", plain));
        // Twelve bytes: the full signature and the first four of the name, so the file gets past
        // the signature check and fails on the length of the header.
        dir.write("cut.qvx", "QVX-KOVAGOOD");
        dir.write("old.txt", "old");
        fs::create_directory(dir / "folder");
        // Two paths to one file. kova has to recognise them as the same by the file's identity,
        // since the names don't match.
        fs::create_hard_link(dir / "plain.txt", dir / "link.txt");
    }

    std::string path(std::string_view name) const { return (dir / name).string(); }

    TempDir dir;
    std::string good;
    const std::string plain = "the plain text\n";
};

TEST_F(KovaCommands, StatusesAndMessages) {
    struct Case {
        Case(std::vector<std::string> a, int s, std::string e, std::string o, std::string f = "",
             bool m = false)
            : args(std::move(a)),
              status(s),
              err(std::move(e)),
              out(std::move(o)),
              output(std::move(f)),
              made(m) {}
        std::vector<std::string> args;  // {d} stands for the fixture's directory
        int status;
        std::string err;     // contained in standard error ("" wants it empty)
        std::string out;     // contained in the text output
        std::string output;  // a file that exists afterwards exactly when made is set
        bool made;
    };
    const std::string version = std::string("kova ") + KOVA_VERSION;
    const std::string body = std::to_string(plain.size());
    const Case cases[] = {
        // Usage.
        {{}, 2, "kova: a subcommand is required", ""},
        {{"frobnicate"}, 2, "kova: 'frobnicate': no such command", ""},
        {{"table", "old"}, 2, "kova: 'old': no such command", ""},
        {{"--help"}, 0, "", "Usage: kova [OPTIONS] SUBCOMMAND"},
        {{"encrypt", "--help"}, 0, "", "Usage: kova encrypt [OPTIONS] [FILE...]"},
        {{"help", "encrypt"}, 0, "", "Usage: kova encrypt [OPTIONS] [FILE...]"},
        {{"help", "table", "new"}, 0, "", "Usage: kova table new [OPTIONS] FILE"},
        {{"help"}, 0, "", "Usage: kova [OPTIONS] SUBCOMMAND"},
        {{"help", "tables"}, 2, "kova: help: 'tables': no such command", ""},
        {{"-V"}, 0, "", version},
        {{"table", "new", "--help"}, 0, "", "Usage: kova table new"},
        {{"--version"}, 0, "", version},
        {{"table"}, 2, "kova: a subcommand is required", ""},
        {{"check-table", "a", "b c", "d"}, 2, "kova: unexpected arguments: 'b c' 'd'\n", ""},
        // As GNU tools report and take options.
        {{"info", "a", "-x y"},
         2,
         "kova: invalid option -- 'x'\nTry 'kova --help' for more information.\n",
         ""},
        {{"--bogus"},
         2,
         "kova: unrecognized option '--bogus'\nTry 'kova --help' for more information.\n",
         ""},
        {{"decrypt", "--bogus=1", "-t", "{d}/good.tbl"}, 2, "kova: unrecognized option '--bogus'\n", ""},
        {{"encrypt", "--qu", "--tab", "{d}/good.tbl", "{d}/plain.txt", "{d}/new"}, 0, "", "", "new", true},
        {{"decrypt", "--ke", "--tab={d}/good.tbl", "{d}/secret.qvx", "{d}/new"}, 0, "", "", "new", true},
        {{"encrypt", "--", "--help"}, 2, "--table is required", ""},
        {{"decrypt", "--t", "{d}/good.tbl"},
         2,
         "kova: option '--t' is ambiguous; possibilities: '--table' '--text'\n",
         ""},
        {{"encrypt", "--keep-mode", "-t", "{d}/good.tbl"},
         2,
         "kova: unrecognized option '--keep-mode'\n",
         ""},
        {{"encrypt", "-V"}, 0, "", version},
        {{"table", "new", "--vers"}, 0, "", version},
        {{"decrypt", "-t", "{d}/good.tbl", "-V"}, 0, "", version},
        {{"info", "--help"}, 0, "", "2 a FILE not\nencrypted by KOVA"},
        {{"decrypt", "-v", "-t", "{d}/good.tbl", "{d}/secret.qvx", "{d}/new"},
         0,
         "kova: '{d}/secret.qvx' -> '{d}/new'\n",
         "",
         "new",
         true},
        {{"encrypt", "{d}/plain.txt", "{d}/new"}, 2, "--table is required", "", "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt"}, 2, "1 file given; IN OUT takes two, -b", ""},
        {{"encrypt", "--table=", "{d}/plain.txt", "{d}/new"},
         2,
         "--table: the file name is empty",
         "",
         "new"},
        {{"encrypt", "-t", "", "{d}/plain.txt", "{d}/new"}, 2, "--table: the file name is empty", "", "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "-S", ".x", "{d}/plain.txt", "{d}/new"},
         2,
         "--suffix: only with -b",
         "",
         "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "--delete", "-", "{d}/new"},
         2,
         "--delete: standard input is a pipe or a device, which is never deleted",
         "",
         "new"},
        {{"encrypt", "--bogus", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/new"}, 2, "--bogus", "", "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "--name", " ", "{d}/plain.txt", "{d}/new"},
         2,
         "--name: the table name is empty",
         "",
         "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "--name", "ABCDEFGHIJKLM", "{d}/plain.txt", "{d}/new"},
         2,
         "--name: 'ABCDEFGHIJKLM' is longer than 12 characters",
         "",
         "new"},
        {{"encrypt", "-t", "{d}/named:", "{d}/plain.txt", "{d}/new"},
         2,
         "its name gives no table name",
         "",
         "new"},
        {{"encrypt", "-t", "-", "{d}/plain.txt", "{d}/new"},
         2,
         "kova: standard input is closed\n",
         "",
         "new"},
        {{"encrypt", "-t", "-", "-", "{d}/new"}, 2, "--table: standard input is the data here", "", "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "-", "{d}/new"}, 2, "kova: standard input is closed\n", "", "new"},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "-"}, 2, "kova: standard output is closed\n", ""},
        {{"table", "new", "-"}, 2, "a table is written to a file", ""},
        {{"check-table", "-"}, 2, "kova: standard input is closed\n", ""},
        // Encrypt and decrypt.
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/new"}, 0, "", "", "new", true},
        {{"decrypt", "-t", "{d}/good.tbl", "{d}/secret.qvx", "{d}/new"}, 0, "", "", "new", true},
        {{"decrypt", "-t", "{d}/long.tbl", "--name", "good.tbl", "{d}/secret.qvx", "{d}/new"},
         0,
         "",
         "",
         "new",
         true},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/old.txt"},
         2,
         "'{d}/old.txt': already exists (--force replaces it)",
         ""},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/missing", "{d}/new"},
         1,
         "kova: cannot open '{d}/missing': No such file or directory\n",
         "",
         "new"},
        {{"encrypt", "-t", "{d}/missing.tbl", "{d}/plain.txt", "{d}/new"},
         1,
         "kova: cannot open '{d}/missing.tbl': No such file or directory\n",
         "",
         "new"},
        {{"encrypt", "-t", "{d}/short.tbl", "{d}/plain.txt", "{d}/new"},
         2,
         "'{d}/short.tbl': not a valid table: shorter than 256 bytes (100 bytes)",
         "",
         "new"},
        {{"decrypt", "-t", "{d}/twice.tbl", "{d}/secret.qvx", "{d}/new"},
         2,
         "'{d}/twice.tbl': not a valid table: a byte value occurs twice in its first 256 bytes",
         "",
         "new"},
        {{"decrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/new"},
         2,
         "kova: '{d}/plain.txt': not encrypted by KOVA (no QVX-KOVA signature)\n",
         "",
         "new"},
        {{"decrypt", "-t", "{d}/good.tbl", "{d}/cut.qvx", "{d}/new"},
         2,
         "kova: '{d}/cut.qvx': the header is cut short (12 of 20 bytes)\n",
         "",
         "new"},
        {{"decrypt", "-t", "{d}/good.tbl", "{d}/other.qvx", "{d}/new"},
         2,
         "kova: '{d}/other.qvx': encrypted with another table: its header names \"OTHER.TBL\", "
         "'{d}/good.tbl' gives \"GOOD.TBL\" (--name sets the name to expect)\n",
         "",
         "new"},
        {{"decrypt", "-f", "-t", "{d}/good.tbl", "{d}/other.qvx", "{d}/old.txt"},
         2,
         "encrypted with another table",
         ""},
        {{"encrypt", "-f", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/plain.txt"},
         2,
         "'{d}/plain.txt' and '{d}/plain.txt' are the same file",
         ""},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/link.txt"},
         2,
         "'{d}/plain.txt' and '{d}/link.txt' are the same file",
         ""},
        {{"encrypt", "-f", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/good.tbl"},
         2,
         "'{d}/good.tbl' is the table file '{d}/good.tbl'",
         ""},
        {{"encrypt", "-f", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/folder"},
         2,
         "'{d}/folder': not a regular file",
         ""},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/nowhere/new"},
         1,
         "kova: cannot create '{d}/nowhere/new': No such file or directory\n",
         ""},
        {{"encrypt", "-t", "{d}/good.tbl", "{d}/folder", "{d}/new"},
         1,
         "kova: cannot open '{d}/folder': Is a directory\n",
         "",
         "new"},
        // Info and check-table.
        {{"info", "{d}/secret.qvx"},
         0,
         "",
         "{d}/secret.qvx: encrypted by KOVA, table name: GOOD.TBL, body length: " + body + " bytes\n"},
        // Every file on one line, the status the highest of theirs.
        {{"info", "{d}/secret.qvx", "{d}/missing", "{d}/other.qvx"},
         1,
         "kova: cannot open '{d}/missing': No such file or directory\n",
         "{d}/secret.qvx: encrypted by KOVA, table name: GOOD.TBL, body length: " + body +
             " bytes\n{d}/other.qvx: encrypted by KOVA, table name: OTHER.TBL, body length: " + body +
             " bytes\n"},
        {{"info", "{d}/missing", "{d}/plain.txt", "{d}/secret.qvx"},
         2,
         "kova: cannot open '{d}/missing'",
         "{d}/plain.txt: not encrypted by KOVA (no QVX-KOVA signature)\n{d}/secret.qvx: encrypted"},
        {{"info", "{d}/plain.txt"}, 2, "", "{d}/plain.txt: not encrypted by KOVA (no QVX-KOVA signature)\n"},
        {{"info", "{d}/cut.qvx"}, 2, "", "the header is cut short: 12 of 20 bytes"},
        {{"info", "{d}/missing"}, 1, "kova: cannot open '{d}/missing': No such file or directory\n", ""},
        {{"check-table", "{d}/good.tbl"}, 0, "", "{d}/good.tbl: valid table\ntable name: GOOD.TBL\n"},
        {{"check-table", "{d}/long.tbl"}, 0, "", "table name: LONG.TBL\n"},
        {{"check-table", "{d}/named:"}, 0, "", "table name: none"},
        {{"check-table", "{d}/short.tbl"}, 2, "", "not a valid table: shorter than 256 bytes (100 bytes)"},
        {{"check-table", "{d}/twice.tbl"}, 2, "", "not a valid table: a byte value occurs twice"},
        {{"check-table", "{d}/missing"}, 1, "cannot open '{d}/missing'", ""},
        // New tables.
        {{"table", "new", "{d}/new"}, 0, "", "", "new", true},
        {{"table", "new", "{d}/old.txt"}, 2, "'{d}/old.txt': already exists (--force replaces it)", ""},
        {{"table", "new", "-f", "{d}/folder"}, 2, "'{d}/folder': not a regular file", ""},
        {{"table", "new", "{d}/nowhere/new"}, 1, "cannot create '{d}/nowhere/new'", ""},
    };
    auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find("{d}")) != std::string::npos;)
            text.replace(at, 3, dir.path().string());
        return text;
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(expand(a));
        const std::string label = ::testing::PrintToString(args);
        const Result r = runInProcess(args);
        EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
        if (c.err.empty())
            EXPECT_THAT(r.err, IsEmpty()) << label;
        else
            EXPECT_THAT(r.err, HasSubstr(expand(c.err))) << label;
        EXPECT_THAT(r.out, HasSubstr(expand(c.out))) << label;
        if (!c.output.empty()) {
            EXPECT_EQ(dir.exists(c.output), c.made) << label;
            fs::remove(dir / c.output);
        }
        // Whatever happened, the old files are as they were and nothing is
        // left beside them.
        EXPECT_EQ(dir.read("old.txt"), "old") << label;
        EXPECT_EQ(dir.read("plain.txt"), plain) << label;
        EXPECT_EQ(dir.read("good.tbl"), good) << label;
        EXPECT_THAT(hiddenNames(dir.path()), IsEmpty()) << label;
    }
}

TEST_F(KovaCommands, ForceReplacesAnExistingOutputAndKeepsItsMode) {
    // Mode 0640 is neither the 0600 of a new table nor the 0644 that a usual umask gives, so it
    // can only be there afterwards if it was carried over from the old file.
    fs::permissions(dir / "old.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Result r =
        runInProcess({"encrypt", "--force", "-t", path("good.tbl"), path("plain.txt"), path("old.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("old.txt"), encrypted(good, "GOOD.TBL", plain));
    EXPECT_EQ(fs::status(dir / "old.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    r = runInProcess({"decrypt", "-f", "-t", path("good.tbl"), path("old.txt"), path("old.txt.back")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("old.txt.back"), plain);

    // A new table over an existing file, and one under a dangling link.
    r = runInProcess({"table", "new", "-f", path("old.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reading back the result proves that the old contents were replaced by a valid table; the
    // comparison with good then shows that it is a new one and not the table used above.
    EXPECT_EQ(runInProcess({"check-table", path("old.txt")}).status, 0);
    EXPECT_NE(dir.read("old.txt"), good);
    // The link's target doesn't exist, so a check that follows links would find the name free.
    // kova must look at the link itself: without -f it refuses, and with -f it puts a regular file
    // in the link's place.
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(runInProcess({"table", "new", path("dangling")}).status, 2);
    EXPECT_EQ(runInProcess({"table", "new", "-f", path("dangling")}).status, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "dangling"));
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

// Outputs keep the times of the file they were made from, both ways, as
// gzip's do; one from a stream is dated now. Decrypted files are
// owner-only unless --keep-mode gives them the encrypted file's mode.
TEST_F(KovaCommands, OutputsKeepTheirSourcesTimesAndChosenMode) {
    const timespec old[2] = {{762'000'000, 5}, {762'345'678, 123'456'789}};  // 1994
    ASSERT_EQ(::utimensat(AT_FDCWD, path("plain.txt").c_str(), old, 0), 0);
    ASSERT_EQ(::chmod(path("plain.txt").c_str(), 0640), 0);
    const auto status = [&](const std::string& name) {
        struct stat info {};
        EXPECT_EQ(::stat(path(name).c_str(), &info), 0) << name;
        return info;
    };
    struct Case {
        std::vector<std::string> args;
        std::string output;
        bool dated;
        mode_t mode;
    };
    const std::string t = path("good.tbl");
    const Case cases[] = {
        {{"encrypt", "-t", t, path("plain.txt"), path("a.kov")}, "a.kov", true, 0644},
        {{"decrypt", "-t", t, path("a.kov"), path("a.txt")}, "a.txt", true, 0600},
        {{"decrypt", "--keep-mode", "-t", t, path("a.kov"), path("b.txt")}, "b.txt", true, 0644},
        {{"encrypt", "-b", "-t", t, path("plain.txt")}, "plain.txt.kov", true, 0644},
        {{"encrypt", "-t", t, "-", path("c.kov")}, "c.kov", false, 0644},
    };
    const mode_t mask = ::umask(022);
    for (const auto& c : cases) {
        const int input = ::open(path("plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const Result r = runInProcess(c.args, {.inputFd = input});
        ::close(input);
        ASSERT_EQ(r.status, 0) << c.output << r.err;
        const struct stat info = status(c.output);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.output;
        if (c.dated) {
            EXPECT_EQ(info.st_mtim.tv_sec, old[1].tv_sec) << c.output;
            EXPECT_EQ(info.st_mtim.tv_nsec, old[1].tv_nsec) << c.output;
        } else {
            EXPECT_GT(info.st_mtim.tv_sec, old[1].tv_sec + 100'000'000) << c.output;
        }
    }
    ::umask(mask);
    EXPECT_EQ(dir.read("a.txt"), plain);
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

// A pipe holding the bytes, its writing end closed, as a shell's <(...) is.
int pipeHolding(std::string_view bytes) {
    // Returns the reading end, which the caller closes, or -1 if no pipe could be made. All bytes
    // are written before anyone reads, so they must fit the pipe's capacity or the write would
    // block for good; that is why the capacity is raised. The largest table sent here has 512
    // bytes.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = ::write(ends[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(ends[1]);
    return ends[0];
}

// A write-protected output is replaced only with --force, as cp does; a
// write-protected input stays under --delete. The same for root.

struct ProtectionCase {
    const char* label;
    std::vector<std::string> args;  // {d} stands for the directory
    const char* protectedFile;      // made read-only (0444) first
    int status;
    const char* err;            // contained in standard error ("" wants it empty)
    bool replaced;              // the protected file holds new bytes afterwards
    const char* made;           // an output that exists afterwards, or ""
    unsigned modeAfter = 0444;  // a replacement keeps the old mode, a new table is private
};

void PrintTo(const ProtectionCase& c, std::ostream* os) { *os << c.label; }

class KovaWriteProtection : public ::testing::TestWithParam<std::tuple<ProtectionCase, Who>> {};

void checkProtection(const ProtectionCase& c) {
    TempDir dir;
    const std::string good = permutation(11), plain = "the plain text\n";
    dir.write("good.tbl", good);
    dir.write("plain.txt", plain);
    dir.write("secret.kov", encrypted(good, "GOOD.TBL", plain));
    dir.write("old.txt", "old");
    // A link is replaced itself: what it leads to is not at stake.
    fs::create_symlink("old.txt", dir / "link.txt");
    const fs::path file = dir / c.protectedFile;
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const std::string before = dir.read(c.protectedFile);
    auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find("{d}")) != std::string::npos;)
            text.replace(at, 3, dir.path().string());
        return text;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));

    const Result r = runInProcess(args);

    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.err) {
        EXPECT_THAT(r.err, HasSubstr(expand(c.err)));
    } else {
        EXPECT_THAT(r.err, IsEmpty());
    }
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(dir.read(c.protectedFile) != before, c.replaced);
    EXPECT_EQ(static_cast<unsigned>(fs::status(file).permissions() & fs::perms::all), c.modeAfter);
    if (*c.made) {
        EXPECT_TRUE(dir.exists(c.made));
    }
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

// A replacement that could not keep the old file's group is owner-only, as
// the note says: --keep-mode gives it the encrypted file's bits for the
// owner, not for the group and the others the old file kept out.
TEST(KovaOwnerOnly, KeepModeDoesNotWidenAnOwnerOnlyReplacement) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to give the old file a group the user is not in";
    constexpr uid_t user = 4242;
    constexpr gid_t own = 4242, notMine = 4301;
    TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), user, own), 0);
    const std::string good = permutation(11), plain = "the plain text\n";
    dir.write("good.tbl", good);
    dir.write("secret.kov", encrypted(good, "GOOD.TBL", plain));
    dir.write("old.txt", "old plaintext");
    for (const char* name : {"good.tbl", "secret.kov", "old.txt"})
        ASSERT_EQ(::chown((dir / name).c_str(), user, own), 0);
    ASSERT_EQ(::chmod((dir / "secret.kov").c_str(), 0644), 0);
    ASSERT_EQ(::chown((dir / "old.txt").c_str(), user, notMine), 0);
    ASSERT_EQ(::chmod((dir / "old.txt").c_str(), 0640), 0);
    const std::string failure = asUser(user, own, {own}, [&]() -> std::string {
        const Result r = runInProcess({"decrypt", "--keep-mode", "-f", "-t", (dir / "good.tbl").string(),
                                       (dir / "secret.kov").string(), (dir / "old.txt").string()});
        if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
        if (r.err.find("it is readable by you only") == std::string::npos) return "no note: " + r.err;
        return "";
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(dir.read("old.txt"), plain);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "old.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_P(KovaWriteProtection, OnlyForceReplacesAndNothingIsDeleted) {
    // Not a structured binding: clang 14 cannot capture one.
    const ProtectionCase& c = std::get<0>(GetParam());
    runAs(std::get<1>(GetParam()), [&] { checkProtection(c); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KovaWriteProtection,
    ::testing::Combine(
        ::testing::Values(
            ProtectionCase{"EncryptOverOutput",
                           {"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/old.txt"},
                           "old.txt",
                           2,
                           "kova: '{d}/old.txt': write-protected (--force replaces it)\n",
                           false,
                           ""},
            ProtectionCase{"EncryptOverLinkToProtected",
                           {"encrypt", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/link.txt"},
                           "old.txt",
                           2,
                           "kova: '{d}/link.txt': already exists (--force replaces it)\n",
                           false,
                           ""},
            ProtectionCase{"EncryptForcedOverOutput",
                           {"encrypt", "-f", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/old.txt"},
                           "old.txt",
                           0,
                           "",
                           true,
                           ""},
            ProtectionCase{"TableNewOverFile",
                           {"table", "new", "{d}/old.txt"},
                           "old.txt",
                           2,
                           "'{d}/old.txt': write-protected (--force replaces it)",
                           false,
                           ""},
            ProtectionCase{"TableNewForcedOverFile",
                           {"table", "new", "-f", "{d}/old.txt"},
                           "old.txt",
                           0,
                           "",
                           true,
                           "",
                           0600},
            ProtectionCase{
                "EncryptDeleteKeepsInput",
                {"encrypt", "--delete", "-f", "-t", "{d}/good.tbl", "{d}/plain.txt", "{d}/new.kov"},
                "plain.txt",
                1,
                "kova: '{d}/plain.txt': write-protected; kept\n",
                false,
                "new.kov"},
            ProtectionCase{"BatchDecryptDeleteKeepsInput",
                           {"decrypt", "-b", "--delete", "-t", "{d}/good.tbl", "{d}/secret.kov"},
                           "secret.kov",
                           1,
                           "kova: '{d}/secret.kov': write-protected; kept\n",
                           false,
                           "secret"}),
        ::testing::Values(Who::root, Who::ordinaryUser)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + testNameFor(std::get<1>(info.param));
    });

TEST_F(KovaCommands, CheckTableFollowsTheProgramsRules) {
    std::string repeatedLate = good + "x";
    repeatedLate[255] = repeatedLate[0];
    const std::string contents[] = {"",           good.substr(0, 255),  good, good + good, good + "\x01",
                                    repeatedLate, std::string(256, 'a')};
    Files files(dir.path());
    for (const auto& bytes : contents) {
        dir.write("T", bytes);
        const bool valid = readTableFile(files, "T").check == TableFileCheck::validTable;
        const Result r = runInProcess({"check-table", path("T")});
        EXPECT_EQ(r.status, valid ? 0 : 2) << bytes.size();
        const Result e = runInProcess({"encrypt", "-t", path("T"), path("plain.txt"), path("out")});
        EXPECT_EQ(e.status, valid ? 0 : 2) << bytes.size();
        fs::remove(dir / "out");

        // The same bytes from a pipe: as standard input and by name.
        const int viaStdin = pipeHolding(bytes);
        const Result p = runInProcess({"encrypt", "-t", "-", "--name", "T", path("plain.txt"), path("out")},
                                      {.inputFd = viaStdin});
        ::close(viaStdin);
        EXPECT_EQ(p.status, valid ? 0 : 2) << bytes.size() << p.err;
        if (valid) {
            EXPECT_EQ(dir.read("out"), encrypted(bytes, "T", plain));
        }
        fs::remove(dir / "out");
        const int named = pipeHolding(bytes);
        const std::string byName = "/dev/fd/" + std::to_string(named);
        const Result c = runInProcess({"check-table", byName});
        ::close(named);
        EXPECT_EQ(c.status, valid ? 0 : 2) << bytes.size();
        EXPECT_THAT(c.out, HasSubstr(valid ? "table name: none (read from a stream" : "not a valid table"));
    }
    // A table from a pipe has no file name to give the header's name.
    const int noName = pipeHolding(good);
    const Result r =
        runInProcess({"encrypt", "-t", "-", path("plain.txt"), path("out")}, {.inputFd = noName});
    ::close(noName);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--table: standard input has no file name to give the table name (--name"));
    EXPECT_FALSE(dir.exists("out"));
}

TEST_F(KovaCommands, LongNamesAreCutAndSaySo) {
    Result r = runInProcess({"table", "new", path("averylongtablename.tbl")});
    // The cut name is a note and not an error: the table is made, the status is 0, and the message
    // appears on standard error. The same holds for "odd:" below, which yields no name at all.
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("the header names this table \"AVERYLONGTAB\", the first 12 characters"));
    r = runInProcess({"check-table", path("averylongtablename.tbl")});
    EXPECT_THAT(r.out, HasSubstr("table name: AVERYLONGTAB (the first 12 characters of its file's name)"));
    r = runInProcess({"table", "new", path("odd:")});
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("' gives no table name; encrypt and decrypt need --name"));
}

TEST_F(KovaCommands, InfoShowsACraftedNameHarmlessly) {
    dir.write("crafted", std::string("QVX-KOVA\x1b[2J\\ab     ") + "body");
    const Result r = runInProcess({"info", path("crafted")});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("table name: \\x1b[2J\\x5cab, body length: 4 bytes\n"));
}

// Each system call of a run fails in turn: the run reports it, and the old
// output is either untouched or wholly replaced, never part-written.
TEST_F(KovaCommands, EveryFailingCallLeavesTheOldOutputWhole) {
    const std::string big = mixedBytes((2 << 20) + 333, 9);
    dir.write("big", big);
    const std::string whole = encrypted(good, "GOOD.TBL", big);
    const std::vector<std::string> args{"encrypt",        "-f",        "-t",
                                        path("good.tbl"), path("big"), path("old.txt")};
    FailOneCall counter(-1);
    ASSERT_EQ(runInProcess(args, {.faults = &counter}).status, 0);
    ASSERT_TRUE(dir.read("old.txt") == whole);
    ASSERT_GE(counter.calls, 8);
    for (int failAt = 0; failAt < counter.calls; ++failAt) {
        dir.write("old.txt", "old");
        FailOneCall failing(failAt);
        const Result r = runInProcess(args, {.faults = &failing});
        const std::string now = dir.read("old.txt");
        if (r.status == 0) {
            EXPECT_TRUE(now == whole) << failAt;
        } else {
            EXPECT_EQ(r.status, 1) << failAt;
            EXPECT_THAT(r.err, HasSubstr("Input/output error")) << failAt;
            // Only the directory's sync (and the input's close) come after
            // the name is given.
            EXPECT_TRUE(now == "old" || (now == whole && failAt >= counter.calls - 3)) << failAt;
        }
        EXPECT_THAT(hiddenNames(dir.path()), IsEmpty()) << failAt;
    }
}

TEST_F(KovaCommands, ProgressBarOnlyOnATerminalAndForALargeInput) {
    const std::string large = mixedBytes((17 << 20) + 1, 4);
    dir.write("large", large);
    struct Case {
        std::string input;
        bool terminal;
        bool bar;
    };
    const Case cases[] = {{"large", true, true}, {"large", false, false}, {"plain.txt", true, false}};
    for (const auto& c : cases) {
        const Result r = runInProcess({"encrypt", "-f", "-t", path("good.tbl"), path(c.input), path("out")},
                                      {.errIsTerminal = c.terminal});
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.bar) {
            EXPECT_THAT(r.err, HasSubstr("\rkova: encrypting '" + path("large") + "' ["));
            EXPECT_THAT(r.err, HasSubstr("] 100%"));
            // The line is wiped at the end, so nothing of it stays.
            EXPECT_TRUE(r.err.ends_with('\r'));
        } else {
            EXPECT_THAT(r.err, IsEmpty());
        }
    }
    EXPECT_TRUE(dir.read("out") == encrypted(good, "GOOD.TBL", plain));
}

// A bar that wraps leaves a line per redraw; one drawn into decrypted text
// on the same terminal corrupts what the user reads.
TEST_F(KovaCommands, ProgressBarFitsTheTerminalAndStaysOutOfItsText) {
    const std::string name = "a rather long name for a file, over the width of a narrow terminal.bin";
    dir.write(name, mixedBytes((17 << 20) + 1, 4));
    // Too narrow for a bar with a word of its label: none.
    for (const auto& [columns, bar] : {std::pair<std::size_t, bool>{80, true}, {40, true}, {20, false}}) {
        const Result r = runInProcess({"encrypt", "-f", "-t", path("good.tbl"), path(name), path("out")},
                                      {.errIsTerminal = true, .columns = columns});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("] 100%") != std::string::npos, bar) << columns;
        std::size_t widest = 0;
        for (std::size_t at = 0; at < r.err.size();) {
            const std::size_t next = std::min(r.err.find('\r', at), r.err.size());
            widest = std::max(widest, next - at);
            at = next + 1;
        }
        EXPECT_LT(widest, columns) << r.err.substr(0, 200);
        EXPECT_EQ(r.err.find('\n'), std::string::npos);
    }
    // The decrypted text to the terminal that err is: no bar.
    const int output = ::open(path("shown").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const Result d = runInProcess({"decrypt", "-t", path("good.tbl"), path("out"), "-"},
                                  {.outputFd = output, .errIsTerminal = true, .outputIsErrorTerminal = true});
    ::close(output);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_THAT(d.err, IsEmpty());
}

// Standard streams that are regular files (kova -t T < in > out): the
// bytes exact from where each offset stood, and each offset left after
// what was read and written, as plain reads and writes leave them; a
// stream opened for appending gets the bytes at its end.
TEST_F(KovaCommands, RedirectedFilesAreReadAndWrittenFromTheirOffsets) {
    const std::string body = mixedBytes((3 << 20) + 7, 12);
    const std::string whole = encrypted(good, "GOOD.TBL", body);
    struct Case {
        const char* command;
        std::string input;  // after a 5-byte prefix that is skipped
        std::string expected;
        bool append;
    };
    const Case cases[] = {{"encrypt", body, whole, false},
                          {"decrypt", whole, body, false},
                          {"encrypt", body, whole, true},
                          {"decrypt", whole, body, true}};
    for (const auto& c : cases) {
        dir.write("in", "skip!" + c.input);
        dir.write("out", "pre");
        const int in = ::open(path("in").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(path("out").c_str(), O_WRONLY | O_CLOEXEC | (c.append ? O_APPEND : 0));
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ::lseek(in, 5, SEEK_SET);
        ::lseek(out, 3, SEEK_SET);
        const Result r = runInProcess({c.command, "-t", path("good.tbl")}, {.inputFd = in, .outputFd = out});
        const std::string what = std::string(c.command) + (c.append ? ", appending" : "");
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(::lseek(in, 0, SEEK_CUR), static_cast<off_t>(5 + c.input.size())) << what;
        EXPECT_EQ(::lseek(out, 0, SEEK_CUR), static_cast<off_t>(3 + c.expected.size())) << what;
        EXPECT_TRUE(dir.read("out") == "pre" + c.expected) << what;
        ::close(in);
        ::close(out);
    }
}

TEST_F(KovaCommands, StandardStreamsThatAreTheInputOrATerminal) {
    // Standard output appending to the input file would read its own output.
    const int append = ::open(path("plain.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(append, 0);
    // The input is named by path and the output is an open descriptor, so the clash can only be
    // seen by comparing the files behind them. The encrypt below does it the other way round,
    // through a hard link.
    Result r =
        runInProcess({"encrypt", "-t", path("good.tbl"), path("plain.txt"), "-"}, {.outputFd = append});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("'" + path("plain.txt") + "' and standard output are the same file"));
    const int input = ::open(path("plain.txt").c_str(), O_RDONLY | O_CLOEXEC);
    r = runInProcess({"encrypt", "-t", path("good.tbl"), "-", path("link.txt")}, {.inputFd = input});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("standard input and '" + path("link.txt") + "' are the same file"));
    ::close(input);
    ::close(append);

    // A pseudo-terminal stands in for the user's screen. O_NOCTTY keeps it from becoming the
    // controlling terminal of the tests. Nothing reads the master side, which works because the
    // outputs are tiny: 35 bytes encrypted and 15 decrypted.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    r = runInProcess({"encrypt", "-t", path("good.tbl"), path("plain.txt"), "-"}, {.outputFd = terminal});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("standard output is a terminal"));
    // Encrypted bytes are refused on a terminal unless -f is given, while the decrypt after this
    // needs no -f, since its output is the plain text that the user asked to see.
    r = runInProcess({"encrypt", "-f", "-t", path("good.tbl"), path("plain.txt"), "-"},
                     {.outputFd = terminal});
    EXPECT_EQ(r.status, 0) << r.err;
    r = runInProcess({"decrypt", "-t", path("good.tbl"), path("secret.qvx"), "-"}, {.outputFd = terminal});
    EXPECT_EQ(r.status, 0) << r.err;
    ::close(terminal);
    ::close(master);
}

// --- Several files in one run ------------------------------------------------------

TEST_F(KovaCommands, BatchDoesEachFileOnItsOwnAndReturnsTheWorst) {
    // Names that commonly break tools: a blank, a leading dash, control characters with a line
    // break, and UTF-8. Each file gets its index appended, so mixed-up outputs would be noticed.
    const std::vector<std::string> names{"a b.txt", "-dash", std::string("ctl\x01\nname\x1b[2J"),
                                         "caf\xc3\xa9"};
    for (std::size_t i = 0; i < names.size(); ++i) dir.write(names[i], plain + std::to_string(i));
    dir.write("taken.txt", "taken");
    dir.write("taken.txt.kov", "precious");
    std::vector<std::string> args{"encrypt", "-b", "-t", path("good.tbl")};
    // A missing file and an existing output in the middle stop nothing.
    std::vector<std::string> inputs{path(names[0]),    path("missing"), path(names[1]),
                                    path("taken.txt"), path(names[2]),  path(names[3])};
    args.push_back("--");
    args.insert(args.end(), inputs.begin(), inputs.end());
    Result r = runInProcess(args);
    EXPECT_EQ(r.status, 2);  // the worst: a refusal over a failure
    // The messages are compared whole and follow the order of the inputs, one line for each file
    // that failed and none for those that worked.
    EXPECT_EQ(r.err, "kova: cannot open '" + path("missing") + "': No such file or directory\n" + "kova: '" +
                         path("taken.txt.kov") + "': already exists (--force replaces it)\n");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(dir.read(names[i] + ".kov"), encrypted(good, "GOOD.TBL", plain + std::to_string(i))) << i;
    EXPECT_EQ(dir.read("taken.txt.kov"), "precious");

    // Decrypting strips the suffix and refuses a name without it; with
    // --delete each source goes once its output is on the disk.
    for (const auto& name : names) fs::remove(dir / name);
    // The decrypted names were removed just before, so no -f is needed. plain.txt sits in the
    // middle to show that a refused file neither stops the run nor is deleted.
    r = runInProcess({"decrypt", "-b", "--delete", "-t", path("good.tbl"), path(names[0] + ".kov"),
                      path("plain.txt"), path(names[1] + ".kov"), path(names[2] + ".kov"),
                      path(names[3] + ".kov")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kova: '" + path("plain.txt") + "': does not end in '.kov' (-S sets the suffix)\n");
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(dir.read(names[i]), plain + std::to_string(i)) << i;
        EXPECT_FALSE(dir.exists(names[i] + ".kov")) << i;
    }
    // A control character in a name reaches the terminal only escaped.
    dir.write(names[2] + ".kov", "not encrypted");
    // The output exists from the run before, so without -f kova would refuse it for that reason
    // and never get to the missing signature.
    r = runInProcess({"decrypt", "-b", "-f", "-t", path("good.tbl"), path(names[2] + ".kov")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kova: '" + path("ctl") +
                  "'$'\\001\\n''name'$'\\E''[2J.kov': not encrypted by KOVA (no QVX-KOVA signature)\n");

    // Another suffix, and one that a name already has.
    r = runInProcess(
        {"encrypt", "-b", "-S", ".qvx", "-t", path("good.tbl"), path("plain.txt"), path("secret.qvx")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kova: '" + path("secret.qvx") + "': already ends in '.qvx'; skipped\n");
    EXPECT_EQ(dir.read("plain.txt.qvx"), encrypted(good, "GOOD.TBL", plain));
    EXPECT_EQ(runInProcess({"encrypt", "-b", "-t", path("good.tbl")}).status, 2);
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

TEST_F(KovaCommands, BatchDeletesOnlyWhatItRead) {
    dir.write("one", "first");
    dir.write("two", "second");
    // A failing output keeps its source.
    fs::create_directory(dir / "two.kov");
    Result r =
        runInProcess({"encrypt", "-b", "--delete", "-f", "-t", path("good.tbl"), path("one"), path("two")});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(dir.exists("one"));
    EXPECT_EQ(dir.read("one.kov"), encrypted(good, "GOOD.TBL", "first"));
    EXPECT_EQ(dir.read("two"), "second");
    // Nor is a pipe or standard input deleted: a named pipe of the test's
    // own, since a machine whose /dev/null is a plain file would lose it.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    r = runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), path("pipe"), path("n.kov")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err,
                HasSubstr("--delete: '" + path("pipe") + "' is a pipe or a device, which is never deleted"));
    EXPECT_FALSE(dir.exists("n.kov"));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    // Nor a link, nor what it leads to; the refusal says which it is.
    fs::create_symlink("two", dir / "link");
    r = runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), path("link"), path("l.kov")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--delete: '" + path("link") +
                                 "' is a symbolic link; neither it nor the file it leads to is deleted"));
    EXPECT_FALSE(dir.exists("l.kov"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
    fs::remove(dir / "link");
    // Nor the table: its files could never be decrypted again.
    r = runInProcess({"encrypt", "-b", "--delete", "-t", path("good.tbl"), path("good.tbl")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("is the table file; deleting it would leave its files undecryptable"));
    EXPECT_EQ(dir.read("good.tbl"), good);
    EXPECT_FALSE(dir.exists("good.tbl.kov"));
    // The IN OUT form deletes too.
    r = runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), path("two"), path("2.kov")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(dir.exists("two"));
    EXPECT_EQ(dir.read("2.kov"), encrypted(good, "GOOD.TBL", "second"));
}

// Runs an action once, at the first call of a kind on a file (any file
// when none is given), as another user or a signal could.
class ActAtFirst final : public FaultInjector {
public:
    ActAtFirst(Call call, std::string file, std::function<void()> act)
        : call_(call), file_(std::move(file)), act_(std::move(act)) {}
    int before(Call call, const std::filesystem::path& file) override {
        if (call == call_ && act_ && (file_.empty() || file.string() == file_))
            std::exchange(act_, nullptr)();
        return 0;
    }

private:
    Call call_;
    std::string file_;
    std::function<void()> act_;
};

// --delete deletes only the file that was checked, and only its one name:
// an input swapped for a link between the check and the open, or one with
// other names, is kept, and so is what the link leads to.
TEST_F(KovaCommands, DeleteTouchesOnlyTheFileThatWasChecked) {
    dir.write("victim.txt", "someone's thesis");
    dir.write("in.txt", "mine");
    ActAtFirst swap(FaultInjector::Call::open, path("in.txt"), [&] {
        fs::rename(dir / "in.txt", dir / "moved.txt");
        fs::create_symlink("victim.txt", dir / "in.txt");
    });
    Result r = runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), path("in.txt"), path("in.kov")},
                            {.faults = &swap});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no longer the file that was named"));
    EXPECT_EQ(dir.read("victim.txt"), "someone's thesis");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "in.txt")));
    EXPECT_FALSE(dir.exists("in.kov"));

    r = runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), path("plain.txt"), path("p.kov")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("has other names (hard links)"));
    EXPECT_EQ(dir.read("plain.txt"), plain);
    EXPECT_FALSE(dir.exists("p.kov"));
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

// A stop that arrives once the output is being given its name lets the job
// finish and is no failure: a script that removes the output when kova
// fails must not destroy the only copy.
TEST_F(KovaCommands, AStopDuringTheCommitIsNoFailureOfTheFinishedJob) {
    for (const auto call :
         {FaultInjector::Call::sync, FaultInjector::Call::link, FaultInjector::Call::rename}) {
        dir.write("in.txt", "mine");
        fs::remove(dir / "in.kov");
        ActAtFirst stop(call, "", [] { requestStop(SIGINT); });
        const Result r =
            runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), path("in.txt"), path("in.kov")},
                         {.faults = &stop});
        std::ostringstream note;
        const int endBy = signalToEndBy(r.status, note);
        requestStop(0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(endBy, 0);
        EXPECT_THAT(note.str(), HasSubstr("after the work was complete"));
        EXPECT_EQ(dir.read("in.kov"), encrypted(good, "GOOD.TBL", "mine"));
        EXPECT_FALSE(dir.exists("in.txt"));
    }
}

// The hidden names a replacement and a delete use are short whatever the
// file's own name: a name of 255 bytes is deleted and replaced.
TEST_F(KovaCommands, TheLongestNamesAreDeletedAndReplaced) {
    const std::string in(255, 'i'), out(255, 'o');
    dir.write(in, "mine");
    dir.write(out, "old");
    const Result r = runInProcess({"encrypt", "--delete", "-f", "-t", path("good.tbl"), path(in), path(out)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(dir.exists(in));
    EXPECT_EQ(dir.read(out), encrypted(good, "GOOD.TBL", "mine"));
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

// A file whose length reads as 0 (procfs) is read to its end; a table
// given as an endless stream is read only as far as its check needs.
TEST_F(KovaCommands, FilesWithoutALengthAndEndlessTableStreams) {
    const std::string version = readWholeFile("/proc/version");
    ASSERT_FALSE(version.empty());
    Result r = runInProcess({"encrypt", "-t", path("good.tbl"), "/proc/version", path("v.kov")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("v.kov"), encrypted(good, "GOOD.TBL", version));
    for (const char* stream : {"/dev/zero", "/dev/urandom"}) {
        r = runInProcess({"encrypt", "--name", "T", "-t", stream, path("plain.txt"), path("z.kov")});
        EXPECT_EQ(r.status, 2) << stream;
        EXPECT_THAT(r.err, HasSubstr("not a valid table")) << stream;
        EXPECT_FALSE(dir.exists("z.kov")) << stream;
    }
}

// The file layer's calls in order, as "sync F", "rename F", "remove F" (F
// the name's last part); failSync fails every sync.
class CallLog : public FaultInjector {
public:
    explicit CallLog(bool failSync = false) : failSync_(failSync) {}
    int before(Call call, const std::filesystem::path& file) override {
        calls.push_back(std::string(callName(call)) + " " + file.filename().string());
        return call == Call::sync && failSync_ ? EIO : 0;
    }
    std::size_t count(std::string_view call) const {
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.starts_with(call); }));
    }
    // Where the first and the last call of a kind are; npos when none.
    std::size_t first(std::string_view call) const {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].starts_with(call)) return i;
        return std::string::npos;
    }
    std::size_t last(std::string_view call) const {
        for (std::size_t i = calls.size(); i-- > 0;)
            if (calls[i].starts_with(call)) return i;
        return std::string::npos;
    }
    std::vector<std::string> calls;

private:
    bool failSync_;
};

// A sync where it keeps something safe, and only there: before an output
// replaces a file, and before a source goes; a batch syncs its outputs
// together, then deletes; a new output that replaces and deletes nothing
// is written as cat writes it.
TEST_F(KovaCommands, SyncsOnlyBeforeAReplacementOrADeletion) {
    struct Case {
        std::vector<std::string> args;  // after "encrypt -t good.tbl"
        std::vector<std::string> existing;
        std::size_t syncs;
        bool deletes;
    };
    const Case cases[] = {
        {{"a", "a.out"}, {"a"}, 0, false},
        // The file only: the old one or the new one stays whole without
        // its directory's sync.
        {{"-f", "a", "a.out"}, {"a", "a.out"}, 1, false},
        // The file, then its directory: the name is there before the source
        // goes.
        {{"--delete", "a", "a.out"}, {"a"}, 2, true},
        {{"-b", "a", "b", "c"}, {"a", "b", "c"}, 0, false},
        {{"-b", "--delete", "a", "b", "c"}, {"a", "b", "c"}, 1, true},
    };
    for (const auto& c : cases) {
        for (const auto& name : {"a", "b", "c", "a.out", "a.kov", "b.kov", "c.kov"}) fs::remove(dir / name);
        for (const auto& name : c.existing) dir.write(name, "bytes of " + name);
        std::vector<std::string> args{"encrypt", "-t", path("good.tbl")};
        for (const auto& a : c.args) args.push_back(a.starts_with("-") ? a : path(a));
        CallLog log;
        const Result r = runInProcess(args, {.faults = &log});
        const std::string what = ::testing::PrintToString(c.args);
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(log.count("sync"), c.syncs) << what;
        if (c.args[0] == "-f") {
            EXPECT_LT(log.last("sync"), log.last("rename")) << what;
        }
        if (c.deletes) {
            EXPECT_FALSE(dir.exists("a")) << what;
            // Every source goes after every sync that makes the outputs
            // durable, not one by one between them.
            const auto at = [&](const char* call) {
                return static_cast<std::size_t>(std::find(log.calls.begin(), log.calls.end(), call) -
                                                log.calls.begin());
            };
            const std::size_t firstDelete =
                std::min({at("rename a"), at("remove a"), at("rename b"), at("remove b")});
            EXPECT_LT(log.last("sync"), firstDelete) << what;
        }
    }
    // Three outputs of a batch, one sync for them all.
    for (const auto& name : {"a", "b", "c"}) dir.write(name, name);
    for (const auto& name : {"a.kov", "b.kov", "c.kov"}) fs::remove(dir / name);
    CallLog log;
    ASSERT_EQ(
        runInProcess({"encrypt", "-b", "--delete", "-t", path("good.tbl"), path("a"), path("b"), path("c")},
                     {.faults = &log})
            .status,
        0);
    EXPECT_EQ(log.count("sync"), 1u);
    EXPECT_EQ(dir.read("b.kov"), encrypted(good, "GOOD.TBL", "b"));
}

// A batch whose outputs cannot be made durable deletes no source.
TEST_F(KovaCommands, BatchKeepsEverySourceWhenTheSyncFails) {
    for (const auto& name : {"a", "b"}) dir.write(name, name);
    CallLog failing(true);
    const Result r = runInProcess({"encrypt", "-b", "--delete", "-t", path("good.tbl"), path("a"), path("b")},
                                  {.faults = &failing});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("Input/output error; '" + path("a") + "' kept"));
    EXPECT_THAT(r.err, HasSubstr("'" + path("b") + "' kept"));
    EXPECT_EQ(dir.read("a"), "a");
    EXPECT_EQ(dir.read("b"), "b");
    EXPECT_EQ(dir.read("a.kov"), encrypted(good, "GOOD.TBL", "a"));
}

TEST_F(KovaCommands, OneProgressBarAcrossAllFilesUnlessQuiet) {
    const std::string part = mixedBytes(9 << 20, 5);  // each below the threshold, the sum above
    dir.write("p1", part);
    dir.write("p2", part);
    const std::vector<std::string> args{"encrypt", "-b", "-t", path("good.tbl"), path("p1"), path("p2")};
    Result r = runInProcess(args, {.errIsTerminal = true});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\rkova: encrypting 2 files ["));
    EXPECT_THAT(r.err, HasSubstr("] 50%"));
    EXPECT_THAT(r.err, HasSubstr("] 100%"));
    // One bar over both files: it never starts again from the beginning.
    int last = -1;
    for (std::size_t at = r.err.find('%'); at != std::string::npos; at = r.err.find('%', at + 1)) {
        const int percent = std::stoi(r.err.substr(r.err.rfind(' ', at) + 1));
        EXPECT_GT(percent, last);
        last = percent;
    }
    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin() + 1, {"-q", "-f"});
    r = runInProcess(quiet, {.errIsTerminal = true});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    r = runInProcess({"table", "new", "-q", path("odd:")});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, IsEmpty());
}

TEST_F(KovaCommands, BatchNamesItsOutputs) {
    fs::create_directories(dir / "tree/sub");
    dir.write("tree/A.KOV", encrypted(good, "GOOD.TBL", "a"));
    dir.write("tree/sub/b.kov", encrypted(good, "GOOD.TBL", "b"));
    dir.write("tree/sub/c.txt", "c");
    const InDirectory in(dir.path());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;                // contained in standard error
        std::vector<std::string> made;  // files that exist afterwards
    };
    const Case cases[] = {
        {{"decrypt", "-b", "tree"}, 2, "kova: 'tree': a directory (-r walks it)\n", {}},
        {{"decrypt", "-r", "tree"}, 0, "", {"tree/A", "tree/sub/b"}},
        {{"decrypt", "-b", "-E", ".txt", "tree/A.KOV", "tree/sub/c.txt"},
         2,
         "kova: 'tree/sub/c.txt': does not end in '.kov' (-S sets the suffix)\n",
         {"tree/A.txt"}},
        {{"decrypt", "-r", "-C", "out", "tree/sub", "./tree/A.KOV"}, 0, "", {"out/tree/sub/b", "out/tree/A"}},
        {{"decrypt", "-r", "-C", "out", "../x.kov"},
         2,
         "a path with '..' has no place under --output-dir",
         {}},
        {{"encrypt", "-r", "-C", "enc", "tree"}, 0, "", {"enc/tree/sub/c.txt.kov"}},
        {{"encrypt", "-r", "-S", ".a", "-S", ".b", "tree"}, 2, "--suffix: encrypt adds one suffix", {}},
        {{"decrypt", "-E", ".txt", "tree/A.KOV", "x"}, 2, "--extension: only with -b or -r", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"-t", "good.tbl"});
        const Result r = runInProcess(args);
        const std::string label = ::testing::PrintToString(args);
        EXPECT_EQ(r.status, c.status) << label << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err)) << label;
        for (const auto& file : c.made) {
            EXPECT_TRUE(dir.exists(file)) << label << " " << file;
            fs::remove(dir / file);
        }
    }
    EXPECT_EQ(dir.read("tree/sub/b.kov"), encrypted(good, "GOOD.TBL", "b"));
}

// DOS text for the terminal: code page 437 and CR LF become UTF-8 and LF,
// a CR LF cut by a block boundary included; a CR alone stays.
TEST_F(KovaCommands, TextConversionOfOldDosText) {
    const std::string body = std::string((1 << 20) - 21, 'a') + "\r\nCh\x8are Agn\x8as \x9c\r\n\r";
    dir.write("old.kov", encrypted(good, "GOOD.TBL", body));
    const std::string expected =
        std::string((1 << 20) - 21, 'a') + "\nCh\xc3\xa8re Agn\xc3\xa8s \xc2\xa3\n\r";
    Result r = runInProcess({"decrypt", "--text", "-t", path("good.tbl"), path("old.kov"), path("new.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("new.txt") == expected);
    const int out = ::open(path("shown").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    r = runInProcess({"decrypt", "--text", "-t", path("good.tbl"), "-", "-"},
                     {.inputFd = ::open(path("old.kov").c_str(), O_RDONLY | O_CLOEXEC), .outputFd = out});
    ::close(out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("shown") == expected);
    EXPECT_EQ(runInProcess({"encrypt", "--text", "-t", path("good.tbl"), "-", "-"}).status, 2);
}

TEST(KovaQuoting, NamesAsGnuToolsQuoteThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "'plain.txt'"},
        {"no such file.txt", "'no such file.txt'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\x1b[31mred", "$'\\E''[31mred'"},
        {"tab\t\x01\x7f", "'tab'$'\\t\\001\\177'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"c1\xc2\x9b", "'c1'$'\\302\\233'"},    // U+009B, a terminal's CSI
        {"bad\xff\xc3", "'bad'$'\\377\\303'"},  // not UTF-8
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(kova::quoted(name), expected) << printable(name);
    EXPECT_EQ(kova::quoted("dir/file-1.txt", false), "dir/file-1.txt");
    EXPECT_EQ(kova::quoted("two words", false), "'two words'");
    EXPECT_EQ(kova::quoted("DOCS/R\xc3\xa9SUM\xc3\xa9.KOV", false), "DOCS/R\xc3\xa9SUM\xc3\xa9.KOV");
    EXPECT_EQ(kova::quoted("c1\xc2\x9b", false), "'c1'$'\\302\\233'");
    EXPECT_EQ(gnuMessage("Cannot open a b: No such file or directory", {"a", "a b"}),
              "cannot open 'a b': No such file or directory");
    EXPECT_EQ(gnuMessage("Cannot write standard output: Broken pipe", {"x"}),
              "cannot write standard output: Broken pipe");
}

// --- The real binary on pipes -----------------------------------------------------

TEST_F(KovaCommands, BinaryStreamsThroughStandardInputAndOutput) {
    const std::string big = mixedBytes((5 << 20) + 3, 8);
    dir.write("big", big);
    const std::string whole = encrypted(good, "GOOD.TBL", big);
    const std::string table = path("good.tbl");

    auto e = runBinary({"encrypt", "-t", table, "-", "-"}, big);
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(e.out == whole);
    EXPECT_THAT(e.err, IsEmpty());

    e = runBinary({"decrypt", "-t", table, "-", "-"}, whole);
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(e.out == big);

    e = runBinary({"encrypt", "-t", table, path("big"), "-"});
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(e.out == whole);

    e = runBinary({"decrypt", "-t", table, "-", path("back")}, whole);
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(dir.read("back") == big);

    // A pipe by name, as a shell's <(...) gives it.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::thread feeder([&] {
        const int fd = ::open(path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (std::string_view rest = whole; !rest.empty();) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    e = runBinary({"decrypt", "-f", "-t", table, path("fifo"), path("back")});
    feeder.join();
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(dir.read("back") == big);

    // No files at all: standard input to standard output.
    e = runBinary({"encrypt", "-t", table}, big);
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(e.out == whole);
    e = runBinary({"decrypt", "-q", "-t", table}, whole);
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_TRUE(e.out == big);

    // The table cannot come from the stream that is the data, by any name.
    for (const std::string stdinTable : {"-", "/dev/stdin"}) {
        e = runBinary({"encrypt", "-t", stdinTable, "--name", "x"}, big);
        EXPECT_EQ(e.exitStatus, 2) << stdinTable;
        EXPECT_THAT(e.err, HasSubstr("the data here; give the table by name")) << stdinTable;
        EXPECT_THAT(e.out, IsEmpty());
    }

    e = runBinary({"info", "-"}, whole);
    EXPECT_EQ(e.exitStatus, 0);
    EXPECT_THAT(e.out, HasSubstr("standard input: encrypted by KOVA, table name: GOOD.TBL, body length: " +
                                 std::to_string(big.size()) + " bytes\n"));

    // Refused input writes nothing at all to standard output.
    e = runBinary({"decrypt", "-t", table, "-", "-"}, big);
    EXPECT_EQ(e.exitStatus, 2);
    EXPECT_THAT(e.out, IsEmpty());
    EXPECT_EQ(e.err, "kova: standard input: not encrypted by KOVA (no QVX-KOVA signature)\n");
    e = runBinary({"decrypt", "-t", path("other.tbl"), "-", "-"}, whole);
    EXPECT_EQ(e.exitStatus, 2);
    EXPECT_THAT(e.out, IsEmpty());
    EXPECT_THAT(e.err, HasSubstr("encrypted with another table"));

    e = runBinary({"--version"});
    EXPECT_EQ(e.exitStatus, 0);
    EXPECT_EQ(e.out, std::string("kova ") + KOVA_VERSION + "\n");
    e = runBinary({"encrypt"});
    EXPECT_EQ(e.exitStatus, 2);
    EXPECT_THAT(e.err, HasSubstr("Try 'kova --help' for more information."));
}

// As cat and tr do: no message, and the shell sees the signal (status 141).
TEST_F(KovaCommands, BinaryEndsByTheSignalOnAClosedPipe) {
    dir.write("big", mixedBytes(8 << 20, 2));
    KovaProcess kova({"encrypt", "-t", path("good.tbl"), path("big"), "-"}, true);
    const auto e = kova.wait();
    EXPECT_EQ(e.signal, SIGPIPE) << e.exitStatus;
    EXPECT_THAT(e.err, IsEmpty());

    // In the process the run returns the status the shell would show.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const Result r =
        runInProcess({"decrypt", "-t", path("good.tbl"), path("secret.qvx"), "-"}, {.outputFd = ends[1]});
    ::close(ends[1]);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_THAT(r.err, IsEmpty());
}

// Fails the first call of one kind on one stream, as a full disk behind
// standard output or a failing terminal would.
class FailStream final : public FaultInjector {
public:
    FailStream(Call call, std::string stream, int err) : call_(call), stream_(std::move(stream)), err_(err) {}
    int before(Call call, const std::filesystem::path& file) override {
        if (failed_ || call != call_ || file != stream_) return 0;
        failed_ = true;
        return err_;
    }

private:
    Call call_;
    std::string stream_;
    int err_;
    bool failed_ = false;
};

// A standard stream that fails says so, ends with status 1 and leaves no
// output, named or half-named.
TEST_F(KovaCommands, AFailingStandardStreamIsReportedAndLeavesNoOutput) {
    struct Case {
        std::vector<std::string> args;  // after "encrypt"
        FaultInjector::Call call;
        const char* stream;
        int err;
        const char* message;
    };
    const Case cases[] = {
        {{"-t", "good.tbl", "plain.txt", "-"},
         FaultInjector::Call::write,
         "standard output",
         ENOSPC,
         "kova: cannot write standard output: No space left on device\n"},
        {{"-t", "good.tbl", "-", "new.kov"},
         FaultInjector::Call::read,
         "standard input",
         EIO,
         "kova: cannot read standard input: Input/output error\n"},
        {{"-t", "-", "plain.txt", "new.kov"},
         FaultInjector::Call::read,
         "standard input",
         EIO,
         "kova: cannot read standard input: Input/output error\n"},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::write(in[1], plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
        ::close(in[1]);
        std::vector<std::string> args{"encrypt"};
        for (const auto& a : c.args) args.push_back(a.starts_with("-") ? a : path(a));
        FailStream failing(c.call, c.stream, c.err);
        const Result r = runInProcess(args, {.inputFd = in[0], .outputFd = out[1], .faults = &failing});
        ::close(in[0]);
        ::close(out[1]);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.message) << what;
        EXPECT_THAT(readAll(out[0]), IsEmpty()) << what;
        ::close(out[0]);
        EXPECT_FALSE(dir.exists("new.kov")) << what;
        EXPECT_THAT(hiddenNames(dir.path()), IsEmpty()) << what;
        EXPECT_EQ(dir.read("plain.txt"), plain) << what;
    }
}

// A signal that the caller ignored stays ignored: nohup's hangup, the
// interrupt of a background job. With SIGPIPE ignored a closed pipe is a
// failure that says so, as it is for cat.
TEST_F(KovaCommands, BinaryKeepsTheSignalsItsCallerIgnored) {
    const std::string big = mixedBytes(3 << 20, 7);
    for (const int signal : {SIGHUP, SIGINT}) {
        KovaProcess kova({"encrypt", "-f", "-t", path("good.tbl"), "-", path("old.txt")}, false, {signal});
        kova.write(big.substr(0, 1 << 20));
        kova.signal(signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kova.write(big.substr(1 << 20));
        const auto e = kova.wait();
        EXPECT_EQ(e.exitStatus, 0) << "signal " << signal << " " << e.signal << e.err;
        EXPECT_TRUE(dir.read("old.txt") == encrypted(good, "GOOD.TBL", big)) << signal;
    }
    dir.write("big", mixedBytes(8 << 20, 2));
    KovaProcess kova({"encrypt", "-t", path("good.tbl"), path("big"), "-"}, true, {SIGPIPE});
    const auto e = kova.wait();
    EXPECT_EQ(e.exitStatus, 1) << e.signal;
    EXPECT_EQ(e.err, "kova: cannot write standard output: Broken pipe\n");
}

// Started with standard input closed, "-" is refused: the output's
// temporary file would otherwise take descriptor 0 and be read as the input.
TEST_F(KovaCommands, BinaryRefusesAClosedStandardInput) {
    // Spawned by hand because KovaProcess always puts a pipe on descriptor 0. Standard error goes
    // to a file, which is read once the child has ended, so no reader thread is needed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, 0);
    posix_spawn_file_actions_addopen(&actions, 2, path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{KOVA_EXE, "encrypt", "-t", path("good.tbl"), "-", path("o.kov")};
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, KOVA_EXE, &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(dir.read("err"), "kova: standard input is closed\n");
    EXPECT_FALSE(dir.exists("o.kov"));
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

TEST_F(KovaCommands, BinaryStoppedByASignalLeavesNoOutput) {
    for (const int signal : {SIGINT, SIGTERM}) {
        KovaProcess kova({"encrypt", "-f", "-t", path("good.tbl"), "-", path("old.txt")});
        kova.write(mixedBytes(3 << 20, 6));
        kova.signal(signal);
        const auto e = kova.wait();
        EXPECT_EQ(e.signal, signal) << e.exitStatus << e.err;
        EXPECT_EQ(dir.read("old.txt"), "old");
        EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
    }
}

}  // namespace
}  // namespace kova
