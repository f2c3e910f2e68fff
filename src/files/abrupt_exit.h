// SPDX-License-Identifier: Apache-2.0
// Files that must not outlive the process, for the endings that cannot
// unwind: the display connection is gone, or a signal arrives while the
// fatal-error box waits. Removing them is async-signal-safe.
#pragma once

#include <filesystem>

#include "files/descriptors.h"

namespace kova {

// While it lives, the file is removed if the process ends abruptly.
// At most a handful are held at once; beyond that the file is not watched.
class RemovedOnAbruptExit {
public:
    // directoryFd: the directory the name is relative to (AT_FDCWD for a
    // path); it must stay open while this lives.
    RemovedOnAbruptExit(int directoryFd, const std::filesystem::path& name);
    // Only while the entry holds the file made (never another file that
    // was put under the name since, nor a link).
    RemovedOnAbruptExit(int directoryFd, const std::filesystem::path& name, FileIdentity made);
    explicit RemovedOnAbruptExit(const std::filesystem::path& file);
    ~RemovedOnAbruptExit();
    RemovedOnAbruptExit(const RemovedOnAbruptExit&) = delete;
    RemovedOnAbruptExit& operator=(const RemovedOnAbruptExit&) = delete;

    // The file is someone else's business now (named, or removed already).
    void release();

private:
    int slot_ = -1;
};

// Removes every file still held. Safe in a signal handler or an Xlib error
// handler; the holders are left as they are.
void removeFilesHeldForAbruptExit() noexcept;

// Removes them, then ends the process at once with status, as _exit does.
[[noreturn]] void endAbruptly(int status) noexcept;

}  // namespace kova
