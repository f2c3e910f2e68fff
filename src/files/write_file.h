// SPDX-License-Identifier: Apache-2.0
// A file written by position: a run's new file, which the file layer holds
// open (and names at commit), or kova's standard output when it is a
// regular file. Failures come back as values, as ReadFile's do.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>

#include "files/read_file.h"

namespace kova {

class WriteFile {
public:
    WriteFile() = default;
    // A descriptor its owner closes, written through calls.
    WriteFile(SystemCalls& calls, int fd, std::filesystem::path shown)
        : calls_(&calls), shown_(std::move(shown)), fd_(fd) {}

    const std::filesystem::path& shown() const { return shown_; }
    // Every byte at offset on, or the failure of the call that stopped.
    CallFailure writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
    // Whether the file is held in memory (tmpfs): there one writer keeps
    // pace with the copy, and whole blocks are cheapest.
    bool inMemory();
    CallFailure setTimes(const timespec (&times)[2]);
    CallFailure setMode(mode_t mode);

private:
    SystemCalls* calls_ = nullptr;
    std::filesystem::path shown_;
    int fd_ = -1;
};

}  // namespace kova
