// SPDX-License-Identifier: Apache-2.0
// kova's waits give way to a stop: a full non-blocking pipe on its standard
// output, and a FIFO with no writer yet as its input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/test_bytes.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

using namespace std::chrono_literals;

std::string readText(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// KOVA_ENDINGS_KOVA runs these against another build's kova.
std::string kovaExe() {
    const char* other = std::getenv("KOVA_ENDINGS_KOVA");
    return other && *other ? other : KOVA_EXE;
}

// Waits up to the timeout; -1 while it still runs, else the shell-style status.
int waitStatus(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid)
            return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

// A blocking pipe takes part of a block and then blocks: the stop that
// interrupts it comes back as a short count, not as EINTR.
TEST(KovaEndingsTest, SigtermEndsARunWhoseOutputIsAFullPipe) {
    for (const bool nonBlocking : {true, false}) {
        TempDir dir;
        dir.write("KEY.TBL", tableBytes());
        dir.write("PLAIN.TXT", std::string(std::size_t{8} << 20, 'p'));
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        if (nonBlocking) ::fcntl(pipeFds[1], F_SETFL, ::fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
        const std::string err = (dir / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        std::vector<std::string> args = {kovaExe(), "encrypt", "--force", "-t", "KEY.TBL", "PLAIN.TXT", "-"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // A write end of its own, non-blocking, tells when the pipe is full:
        // a count of bytes would not (part-filled pages count as full).
        const int probe = ::open(("/proc/self/fd/" + std::to_string(pipeFds[1])).c_str(),
                                 O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ::close(pipeFds[1]);
        ASSERT_GE(probe, 0);
        EXPECT_TRUE(waitUntil([&] { return ::write(probe, "p", 1) < 0 && errno == EAGAIN; }))
            << "the pipe never filled";
        ::close(probe);
        ::kill(pid, SIGTERM);
        const int status = waitStatus(pid, 5s);
        if (status < 0) ::kill(pid, SIGKILL), waitStatus(pid, 5s);
        ::close(pipeFds[0]);
        EXPECT_EQ(status, 128 + SIGTERM) << "non-blocking " << nonBlocking;
        EXPECT_EQ(dir.read("err"), "kova: stopped\n") << "non-blocking " << nonBlocking;
    }
}

TEST(KovaEndingsTest, SigintWhileWaitingForAFifosWriterIsAStop) {
    TempDir dir;
    dir.write("KEY.TBL", tableBytes());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ChildOptions options;
    options.workingDirectory = dir.path();
    ChildProcess kova(kovaExe(), {"encrypt", "-t", "KEY.TBL", "fifo", "OUT.KOV"}, options);
    // The kernel's name for where an open of a FIFO waits for the other end.
    const std::string waitsAt = "/proc/" + std::to_string(kova.pid()) + "/wchan";
    EXPECT_TRUE(waitUntil([&] { return readText(waitsAt) == "wait_for_partner"; })) << readText(waitsAt);
    kova.sendSignal(SIGINT);
    EXPECT_EQ(kova.waitForExit(5s), 128 + SIGINT);
    EXPECT_EQ(kova.standardError(), "kova: stopped\n");
    EXPECT_FALSE(dir.exists("OUT.KOV"));
}

}  // namespace
}  // namespace kova
