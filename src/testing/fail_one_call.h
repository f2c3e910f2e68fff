// SPDX-License-Identifier: Apache-2.0
// A fault injector that fails one call of the file layer with EIO.
#pragma once

#include <cerrno>
#include <filesystem>

#include "files/files.h"

namespace kova {

// Counts every call; the call numbered failAt (from 0) fails, and -1 fails
// none, which counts a clean run's calls.
class FailOneCall : public FaultInjector {
public:
    explicit FailOneCall(int failAt) : failAt_(failAt) {}
    int before(Call, const std::filesystem::path&) override { return calls++ == failAt_ ? EIO : 0; }
    int calls = 0;

private:
    int failAt_;
};

}  // namespace kova
