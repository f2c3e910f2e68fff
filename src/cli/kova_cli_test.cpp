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
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include "cipher/transform.h"
#include "filespec/file_spec.h"
#include "platform/files.h"
#include "table/translation_table.h"
#include "testing/fail_one_call.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace kova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    // Every byte value at least once, whatever the size.
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 256); ++i) bytes[i] = static_cast<char>(i);
    return bytes;
}

std::string permutation(unsigned seed) {
    std::string values(256, '\0');
    std::iota(values.begin(), values.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(values.begin(), values.end(), random);
    return values;
}

// What an encrypted file holds, built without any of the code under test.
std::string encrypted(std::string_view table, std::string_view name, std::string_view plain) {
    std::string name12(name);
    name12.resize(12, ' ');
    std::string out = "QVX-KOVA" + name12;
    for (const char c : plain) out.push_back(table[static_cast<std::uint8_t>(c)]);
    return out;
}

// Names that a run left behind beside its output: temporary files and
// directories all start with a dot.
std::vector<std::string> hiddenNames(const fs::path& dir) {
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
    ProgramSide() { fs::create_directory(drive / "tables"); }

    void createTable(std::string_view typed) {
        generateTable(table, files, typed);
        setTableName(header, parsedName(typed));
    }
    void loadTable(std::string_view typed) {
        readTableFile(table, files, typed);
        setTableName(header, parsedName(typed));
    }
    void encrypt(std::string_view source, std::string_view target) {
        encryptFile(files, source, target, table, header);
    }
    HeaderCheck decrypt(std::string_view source, std::string_view target) {
        return decryptFile(files, source, target, table, header);
    }

    std::string parsedName(std::string_view typed) const {
        FileSpec spec;
        setSpecText(spec, typed);
        parseFileSpec(spec, files);
        return spec.name;
    }
    std::string host(std::string_view relative) const { return (drive / relative).string(); }

    TempDir drive;
    Files files{drive.path()};
    TranslationTable table;
    std::string header = initialHeader();
};

// --- Running kova -------------------------------------------------------------

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

struct InProcess {
    int inputFd = -1;
    int outputFd = -1;
    bool errIsTerminal = false;
    FaultInjector* faults = nullptr;
};

Result runInProcess(const std::vector<std::string>& args, const InProcess& how = {}) {
    std::ostringstream out;
    std::ostringstream err;
    const KovaStreams streams{how.inputFd, how.outputFd, out, err, how.errIsTerminal, how.faults};
    Result result;
    result.status = runKova(args, streams);
    result.out = out.str();
    result.err = err.str();
    return result;
}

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
    explicit KovaProcess(const std::vector<std::string>& args, bool closeOutput = false) {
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
        for (const int s : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, s);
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
            const ssize_t n = ::write(input_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    void signal(int signal) { ::kill(pid_, signal); }

    Ended wait() {
        closeInput();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (outReader_.joinable()) outReader_.join();
        errReader_.join();
        Ended ended;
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

KovaProcess::Ended runBinary(const std::vector<std::string>& args, std::string_view input = {}) {
    KovaProcess kova(args);
    kova.write(input);
    return kova.wait();
}

// --- Interop with the program ---------------------------------------------------

TEST(KovaInterop, ProgramsFilesOpenInKovaAndKovasInTheProgram) {
    ProgramSide program;
    const std::string plain = randomBytes((3 << 20) + 77, 1);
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
    EXPECT_EQ(checkTableFile(program.files, "C:\\TABLES\\KEYS.TBL"), TableFileCheck::validTable);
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
        {"caf\xc3\xa9.t", "C:\\TABLES\\caf\xc3\xa9.t", "CAF\xc3\xa9.T"},  // only a to z change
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

// The program keeps a forward slash in the name it parses; --name lets kova
// meet such a table, in both directions.
TEST(KovaInterop, NameOptionMeetsATableTheProgramLoadedUnderAnotherSpelling) {
    ProgramSide program;
    writeWholeFile(program.host("tables/mytab.tbl"), permutation(5));
    program.loadTable("C:/TABLES/MYTAB.TBL");
    ASSERT_EQ(program.header.substr(8), "/TABLES/MYTA");
    writeWholeFile(program.host("plain"), "attack at dawn");
    program.encrypt("C:\\PLAIN", "C:\\SECRET");
    const std::string table = program.host("tables/mytab.tbl");

    Result r = runInProcess({"decrypt", "-t", table, program.host("SECRET"), program.host("out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("encrypted with another table: its header names \"/TABLES/MYTA\""));
    EXPECT_FALSE(fs::exists(program.host("out")));

    r = runInProcess(
        {"decrypt", "-t", table, "--name", "/tables/myta", program.host("SECRET"), program.host("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(program.host("out")), "attack at dawn");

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
        twice[200] = twice[10];
        dir.write("twice.tbl", twice);
        dir.write("long.tbl", good + std::string(744, 'x'));
        dir.write("named:", good);
        dir.write("plain.txt", plain);
        dir.write("secret.qvx", encrypted(good, "GOOD.TBL", plain));
        dir.write("other.qvx", encrypted(permutation(12), "OTHER.TBL", plain));
        dir.write("cut.qvx", "QVX-KOVAGOOD");
        dir.write("old.txt", "old");
        fs::create_directory(dir / "folder");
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
        {{"info", "a", "b c", "-x y"}, 2, "kova: unexpected arguments: 'b c' '-x y'\n", ""},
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
         "--delete: standard input to '{d}/new'",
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
         "encrypted by KOVA\ntable name: GOOD.TBL\nbody length: " + body + " bytes\n"},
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
    EXPECT_EQ(runInProcess({"check-table", path("old.txt")}).status, 0);
    EXPECT_NE(dir.read("old.txt"), good);
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(runInProcess({"table", "new", path("dangling")}).status, 2);
    EXPECT_EQ(runInProcess({"table", "new", "-f", path("dangling")}).status, 0);
    EXPECT_FALSE(fs::is_symlink(dir / "dangling"));
    EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
}

// A pipe holding the bytes, its writing end closed, as a shell's <(...) is.
int pipeHolding(std::string_view bytes) {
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

TEST_F(KovaCommands, CheckTableFollowsTheProgramsRules) {
    std::string repeatedLate = good + "x";
    repeatedLate[255] = repeatedLate[0];
    const std::string contents[] = {"",           good.substr(0, 255),  good, good + good, good + "\x01",
                                    repeatedLate, std::string(256, 'a')};
    Files files(dir.path());
    for (const auto& bytes : contents) {
        dir.write("T", bytes);
        const bool valid = checkTableFile(files, "T") == TableFileCheck::validTable;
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
    EXPECT_THAT(r.out, HasSubstr("table name: \\x1b[2J\\x5cab\nbody length: 4 bytes\n"));
}

// Each system call of a run fails in turn: the run reports it, and the old
// output is either untouched or wholly replaced, never part-written.
TEST_F(KovaCommands, EveryFailingCallLeavesTheOldOutputWhole) {
    const std::string big = randomBytes((2 << 20) + 333, 9);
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
    const std::string large = randomBytes((17 << 20) + 1, 4);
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

// Standard streams that are regular files (kova -t T < in > out): the
// bytes exact from where each offset stood, and each offset left after
// what was read and written, as plain reads and writes leave them; a
// stream opened for appending gets the bytes at its end.
TEST_F(KovaCommands, RedirectedFilesAreReadAndWrittenFromTheirOffsets) {
    const std::string body = randomBytes((3 << 20) + 7, 12);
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

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    r = runInProcess({"encrypt", "-t", path("good.tbl"), path("plain.txt"), "-"}, {.outputFd = terminal});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("standard output is a terminal"));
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
    EXPECT_EQ(r.err, "kova: cannot open '" + path("missing") + "': No such file or directory\n" + "kova: '" +
                         path("taken.txt.kov") + "': already exists (--force replaces it)\n");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(dir.read(names[i] + ".kov"), encrypted(good, "GOOD.TBL", plain + std::to_string(i))) << i;
    EXPECT_EQ(dir.read("taken.txt.kov"), "precious");

    // Decrypting strips the suffix and refuses a name without it; with
    // --delete each source goes once its output is on the disk.
    for (const auto& name : names) fs::remove(dir / name);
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
    // Nor is a pipe or standard input deleted.
    r = runInProcess({"encrypt", "--delete", "-t", path("good.tbl"), "/dev/null", path("n.kov")});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--delete: '/dev/null' to '" + path("n.kov") + "': only a file"));
    EXPECT_FALSE(dir.exists("n.kov"));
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

// The file layer's calls in order, as "sync F", "rename F", "remove F" (F
// the name's last part); failSync fails every sync.
class CallLog : public FaultInjector {
public:
    explicit CallLog(bool failSync = false) : failSync_(failSync) {}
    int before(Call call, const std::filesystem::path& file) override {
        static const char* names[] = {"open",   "read", "write", "close", "rename",
                                      "remove", "sync", "link",  "stat"};
        calls.push_back(std::string(names[static_cast<int>(call)]) + " " + file.filename().string());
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
        std::size_t syncs;  // at least; 0: none
        bool deletes;
    };
    const Case cases[] = {
        {{"a", "a.out"}, {"a"}, 0, false},
        {{"-f", "a", "a.out"}, {"a", "a.out"}, 1, false},
        {{"--delete", "a", "a.out"}, {"a"}, 1, true},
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
        if (c.syncs == 0) {
            EXPECT_EQ(log.count("sync"), 0u) << what;
        }
        EXPECT_GE(log.count("sync"), c.syncs) << what;
        if (c.args[0] == "-f") {
            EXPECT_LT(log.first("sync"), log.last("rename")) << what;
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
    const std::string part = randomBytes(9 << 20, 5);  // each below the threshold, the sum above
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
    EXPECT_EQ(gnuMessage("Cannot open a b: No such file or directory", {"a", "a b"}),
              "cannot open 'a b': No such file or directory");
    EXPECT_EQ(gnuMessage("Cannot write standard output: Broken pipe", {"x"}),
              "cannot write standard output: Broken pipe");
}

// --- The real binary on pipes -----------------------------------------------------

TEST_F(KovaCommands, BinaryStreamsThroughStandardInputAndOutput) {
    const std::string big = randomBytes((5 << 20) + 3, 8);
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
    EXPECT_THAT(e.out, HasSubstr("standard input: encrypted by KOVA\ntable name: GOOD.TBL\nbody length: " +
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
    EXPECT_THAT(e.err, HasSubstr("Run 'kova --help' for more information."));
}

// As cat and tr do: no message, and the shell sees the signal (status 141).
TEST_F(KovaCommands, BinaryEndsByTheSignalOnAClosedPipe) {
    dir.write("big", randomBytes(8 << 20, 2));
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

// Started with standard input closed, "-" is refused: the output's
// temporary file would otherwise take descriptor 0 and be read as the input.
TEST_F(KovaCommands, BinaryRefusesAClosedStandardInput) {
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
        kova.write(randomBytes(3 << 20, 6));
        kova.signal(signal);
        const auto e = kova.wait();
        EXPECT_EQ(e.signal, signal) << e.exitStatus << e.err;
        EXPECT_EQ(dir.read("old.txt"), "old");
        EXPECT_THAT(hiddenNames(dir.path()), IsEmpty());
    }
}

}  // namespace
}  // namespace kova
