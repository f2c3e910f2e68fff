// SPDX-License-Identifier: Apache-2.0
// UTF-8, which host names and the viewer's files use.
#pragma once

#include <string>

namespace kova {

// Appends the UTF-8 bytes of one character.
void appendUtf8(std::string& out, char32_t character);

}  // namespace kova
