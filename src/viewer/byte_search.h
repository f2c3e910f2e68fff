// SPDX-License-Identifier: Apache-2.0
// Finding typed text in a file too large to hold, a chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "viewer/byte_source.h"

namespace kova {

// The first offset at or after from where pattern occurs, ASCII letters
// matching either case. between runs after every chunk, so a long search
// keeps the window alive. An empty pattern is never found.
std::optional<std::int64_t> findBytes(RandomAccessSource& source, std::int64_t from, std::string_view pattern,
                                      const std::function<void()>& between = {});

}  // namespace kova
