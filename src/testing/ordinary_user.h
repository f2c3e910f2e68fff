// SPDX-License-Identifier: Apache-2.0
// Permission tests as an ordinary user, also when the suite runs as root
// (as CI does), where every mode would let the writes through.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace kova {

// The account the tests drop to: nobody on Debian.
constexpr uid_t ordinaryUid = 65534;
constexpr gid_t ordinaryGid = 65534;

inline bool runningAsRoot() { return ::geteuid() == 0; }

// Runs body as an ordinary user, who makes the files it works on itself
// (a TempDir in the shared temporary directory). As root that is a forked
// child that drops its groups, group and user first; a failure there fails
// the calling test. Otherwise it is this process.
inline void asOrdinaryUser(const std::function<void()>& body) {
    if (!runningAsRoot()) return body();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(ordinaryGid) != 0 || ::setuid(ordinaryUid) != 0) {
            std::perror("dropping privileges");
            std::_Exit(3);
        }
        int status = 0;
        try {
            body();
            status = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "as an ordinary user: %s\n", e.what());
            status = 2;
        }
        std::fflush(nullptr);
        std::_Exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run as user " << ordinaryUid << " failed (its messages are above)";
}

// The two kinds of user a permission case runs as.
enum class Who { root, ordinaryUser };

inline std::string testNameFor(Who who) { return who == Who::root ? "AsRoot" : "AsOrdinaryUser"; }

// Runs body as who; as root only where the tests run as root, else the test
// is skipped.
inline void runAs(Who who, const std::function<void()>& body) {
    if (who == Who::ordinaryUser) return asOrdinaryUser(body);
    if (!runningAsRoot()) GTEST_SKIP() << "not root";
    body();
}

}  // namespace kova
