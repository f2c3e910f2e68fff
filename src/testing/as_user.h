// SPDX-License-Identifier: Apache-2.0
// Runs part of a test as an ordinary user: the suite runs as root, which
// every permission check lets through.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace kova {

// Runs check in a child process with uid, gid and the supplementary
// groups; returns what it reported ("" for a pass), or why it could not run.
inline std::string asUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                          const std::function<std::string()>& check) {
    int report[2];
    if (::pipe(report) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(report[0]);
        std::string result;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            result = "could not become the user";
        else
            result = check();
        if (!result.empty() && ::write(report[1], result.data(), result.size()) < 0) _exit(2);
        _exit(result.empty() ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the child ended by a signal";
    if (WEXITSTATUS(status) != 0 && text.empty()) return "the child failed";
    return text;
}

}  // namespace kova
