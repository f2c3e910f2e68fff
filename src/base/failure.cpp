// SPDX-License-Identifier: Apache-2.0
#include "base/failure.h"

#include <cstring>

namespace kova {

std::string describeError(const std::string& what, const std::string& file, int err) {
    return what + " " + file + ": " + std::strerror(err);
}

}  // namespace kova
