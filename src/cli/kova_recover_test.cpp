// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>

#include "cli/kova_cli.h"
#include "testing/fail_one_call.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An encrypted file as the format has it, made without the code under test.
std::string encrypted(std::string_view table, std::string name, std::string_view plain) {
    name.resize(12, ' ');
    std::string out = "QVX-KOVA" + name;
    for (const char c : plain) out.push_back(table[static_cast<std::uint8_t>(c)]);
    return out;
}

class KovaRecover : public ::testing::Test {
protected:
    KovaRecover() {
        const std::string licence = readWholeFile(fs::path(KOVA_SOURCE_DIR) / "LICENSE");
        a = licence.substr(0, 2000);
        b = licence.substr(4000, 1500);
        dir.write("a.txt", a);
        dir.write("b.txt", b);
        dir.write("a.kov", encrypted(table, "SECRET.TBL", a));
        dir.write("b.kov", encrypted(table, "SECRET.TBL", b));
        dir.write("other.kov", encrypted(permutation(6), "OTHER.TBL", b));
        std::string wrong = b;
        std::reverse(wrong.begin(), wrong.end());
        dir.write("wrong.txt", wrong);
        dir.write("old.tbl", "old");
    }

    int run(std::vector<std::string> args, bool terminal = false, FaultInjector* faults = nullptr) {
        out.str("");
        err.str("");
        for (auto& arg : args)
            if (arg.find('/') == std::string::npos && arg.find('.') != std::string::npos) arg = path(arg);
        return runKova(args, KovaStreams{-1, -1, out, err, terminal, faults});
    }
    std::vector<std::string> withKnownA() const {
        return {"table", "recover", "-o", "new.tbl", "--known", path("a.txt") + "=" + path("a.kov"), "b.kov"};
    }
    std::string path(std::string_view name) const { return (dir / name).string(); }

    TempDir dir;
    const std::string table = permutation(5);
    std::string a;
    std::string b;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(KovaRecover, TheRecoveredTableDecryptsWithTheOrdinaryCommand) {
    ASSERT_EQ(
        run({"table", "recover", "-o", "new.tbl", "--known", path("a.txt") + "=" + path("a.kov"), "b.kov"}),
        kovaSuccess)
        << err.str();
    EXPECT_THAT(err.str(), HasSubstr("proven by known originals"));
    EXPECT_THAT(err.str(), HasSubstr("never occur in these files"));
    EXPECT_THAT(err.str(), HasSubstr("rest on inferred entries"));
    struct stat info {};
    ASSERT_EQ(::stat(path("new.tbl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string recovered = dir.read("new.tbl");
    ASSERT_EQ(recovered.size(), 256u);
    for (const char c : a)
        EXPECT_EQ(recovered[static_cast<std::uint8_t>(c)], table[static_cast<std::uint8_t>(c)]);

    // Under the name the headers give, as the owner would put it back.
    fs::create_directory(dir / "keys");
    fs::copy_file(dir / "new.tbl", dir / "keys" / "SECRET.TBL");
    ASSERT_EQ(run({"decrypt", "-t", path("keys/SECRET.TBL"), "a.kov", "a.out"}), kovaSuccess) << err.str();
    EXPECT_EQ(dir.read("a.out"), a);
}

TEST_F(KovaRecover, APairThatContradictsIsReportedAndNotUsed) {
    ASSERT_EQ(run({"table", "recover", "-o", "new.tbl", "--known", path("a.txt") + "=" + path("a.kov"),
                   "--known", path("wrong.txt") + "=" + path("b.kov")}),
              kovaSuccess)
        << err.str();
    EXPECT_THAT(err.str(), HasSubstr("wrong.txt"));
    EXPECT_THAT(err.str(), HasSubstr("not used"));
    const std::string recovered = dir.read("new.tbl");
    for (const char c : a)
        EXPECT_EQ(recovered[static_cast<std::uint8_t>(c)], table[static_cast<std::uint8_t>(c)]);
}

TEST_F(KovaRecover, AKnownFileTypeFixesItsBeginning) {
    std::string program = "MZ";
    program += b;
    dir.write("one.kov", encrypted(table, "SECRET.TBL", program));
    dir.write("two.kov", encrypted(table, "SECRET.TBL", "MZ" + a));
    ASSERT_EQ(run({"table", "recover", "-o", "new.tbl", "--type", "exe", "--time-limit", "1", "one.kov",
                   "two.kov", "b.kov"}),
              kovaSuccess)
        << err.str();
    // b.kov holds no program: its beginning is reported and left out.
    EXPECT_THAT(err.str(), HasSubstr("b.kov"));
    const std::string recovered = dir.read("new.tbl");
    EXPECT_EQ(recovered['M'], table['M']);
    EXPECT_EQ(recovered['Z'], table['Z']);
}

TEST_F(KovaRecover, ProgressOnlyOnATerminal) {
    for (const bool terminal : {true, false}) {
        fs::remove(dir / "new.tbl");
        ASSERT_EQ(run(withKnownA(), terminal), kovaSuccess) << err.str();
        EXPECT_EQ(err.str().find("\rkova: recovering the table: ") != std::string::npos, terminal);
        // The line is wiped before the report.
        EXPECT_EQ(err.str().find("\r\033[K") != std::string::npos, terminal);
    }
}

// Each system call of a run fails in turn: the run says so, and the table
// is either whole under its name or not there at all.
TEST_F(KovaRecover, EveryFailingCallLeavesAWholeTableOrNone) {
    FailOneCall counter(-1);
    ASSERT_EQ(run(withKnownA(), false, &counter), kovaSuccess) << err.str();
    const std::string whole = dir.read("new.tbl");
    ASSERT_GE(counter.calls, 6);
    for (int failAt = 0; failAt < counter.calls; ++failAt) {
        fs::remove(dir / "new.tbl");
        FailOneCall failing(failAt);
        const int status = run(withKnownA(), false, &failing);
        if (status == kovaSuccess) {
            EXPECT_TRUE(dir.read("new.tbl") == whole) << failAt;
        } else {
            EXPECT_EQ(status, kovaFailed) << failAt;
            EXPECT_THAT(err.str(), HasSubstr("Input/output error")) << failAt;
            EXPECT_TRUE(!dir.exists("new.tbl") || dir.read("new.tbl") == whole) << failAt;
        }
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << failAt << " " << entry.path();
    }
}

TEST_F(KovaRecover, RefusalsWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"a.kov", "other.kov"}, "must be of one table"},
        {{"--known", "b.txt=a.kov"}, "cannot be its original"},
        {{"--known", "a.kov"}, "is not ORIGINAL=ENCRYPTED"},
        {{"a.txt"}, "not encrypted by KOVA"},
        {{"--type", "doc", "a.kov"}, "is not a kind kova knows"},
        {{"--time-limit", "0", "a.kov"}, "--time-limit"},
        {{}, "no encrypted FILE given"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"table", "recover", "-o", "new.tbl"};
        for (const auto& arg : c.args)
            args.push_back(arg.find('=') != std::string::npos ? path(arg.substr(0, arg.find('='))) + "=" +
                                                                    path(arg.substr(arg.find('=') + 1))
                                                              : arg);
        EXPECT_EQ(run(args), kovaRefused) << c.message;
        EXPECT_THAT(err.str(), HasSubstr(c.message));
        EXPECT_FALSE(dir.exists("new.tbl")) << c.message;
    }
    // An existing file is never replaced.
    EXPECT_EQ(run({"table", "recover", "-o", "old.tbl", "a.kov"}), kovaRefused);
    EXPECT_THAT(err.str(), HasSubstr("already exists"));
    EXPECT_EQ(dir.read("old.tbl"), "old");
}

}  // namespace
}  // namespace kova
