// SPDX-License-Identifier: Apache-2.0
// kova's file bodies: the same positional transform as the program's, and
// the same refusal of a source that changes while it is read.
#include "cli/kova_io.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <random>
#include <sstream>

#include "cli/kova_cli.h"
#include "files/files.h"
#include "testing/temp_dir.h"
#include "testing/test_bytes.h"

namespace kova {
namespace {

using ::testing::HasSubstr;

// Changes the input at its first read by position, as another program
// writing it meanwhile would.
class ChangeAtFirstRead final : public FaultInjector {
public:
    ChangeAtFirstRead(std::filesystem::path file, std::uintmax_t newLength)
        : file_(std::move(file)), newLength_(newLength) {}
    int before(Call call, const std::filesystem::path& file) override {
        if (call == Call::read && !changed_ && file == file_) {
            changed_ = true;
            std::filesystem::resize_file(file_, newLength_);
        }
        return 0;
    }

private:
    std::filesystem::path file_;
    std::uintmax_t newLength_;
    bool changed_ = false;
};

// Shorter or longer, into a file or into standard output (written by
// position, or appended to, as a pipe is written): status 1, the message
// names the input, and the old output is still there.
TEST(KovaBody, AnInputThatChangesWhileItIsReadFailsWithStatus1) {
    TempDir dir;
    const std::string table = permutation(3);
    dir.write("key.tbl", table);
    const auto mib = std::uintmax_t{1} << 20;
    enum class Output { file, standardOutput, appendedStandardOutput };
    struct Case {
        std::size_t size;
        std::uintmax_t changedTo;
        Output output;
    };
    const Case cases[] = {{7000, 10, Output::file},
                          {7000, 9000, Output::file},
                          {3 * mib + 9, mib, Output::file},
                          {3 * mib + 9, 5 * mib, Output::file},
                          {3 * mib + 9, mib, Output::standardOutput},
                          {3 * mib + 9, 5 * mib, Output::standardOutput},
                          {7000, 10, Output::appendedStandardOutput},
                          {7000, 9000, Output::appendedStandardOutput}};
    for (const auto& c : cases) {
        dir.write("in", randomBytes(c.size, 5));
        dir.write("out", "the old output");
        ChangeAtFirstRead changing(dir / "in", c.changedTo);
        const int append = c.output == Output::appendedStandardOutput ? O_APPEND : 0;
        const int out =
            ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | append, 0600);
        ASSERT_GE(out, 0);
        std::ostringstream said, err;
        const KovaStreams streams{0, out, said, err, false, &changing};
        const std::string to = c.output == Output::file ? (dir / "out").string() : "-";
        const int status =
            runKova({"encrypt", "-f", "-t", (dir / "key.tbl").string(), (dir / "in").string(), to}, streams);
        ::close(out);
        EXPECT_EQ(status, 1) << c.size << " to " << c.changedTo;
        EXPECT_THAT(err.str(), HasSubstr("The file changed while it was read")) << c.size;
        EXPECT_THAT(err.str(), HasSubstr((dir / "in").string())) << c.size;
        EXPECT_EQ(dir.read("out"), "the old output") << c.size;
    }
}

}  // namespace
}  // namespace kova
