// SPDX-License-Identifier: Apache-2.0
#include "base/failure.h"

#include <cstring>

namespace kova {

// Builds the one-line message of a failed operation and keeps its parts in the exception, so that
// a caller can read either.
std::string describeError(const std::string& what, const std::string& file, int err) {
    return what + " " + file + ": " + std::strerror(err);
}

PlatformFailure::PlatformFailure(const std::string& what, const std::string& file, int err)
    : std::runtime_error(describeError(what, file, err)),
      what_(what),
      file_(file),
      reason_(std::strerror(err)),
      err_(err) {}

// err_ keeps its default of 0 here, so error() gives no errno for such a failure.
PlatformFailure::PlatformFailure(const std::string& what, const std::string& file, const std::string& reason)
    : std::runtime_error(what + " " + file + ": " + reason), what_(what), file_(file), reason_(reason) {}

}  // namespace kova
