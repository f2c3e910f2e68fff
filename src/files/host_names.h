// SPDX-License-Identifier: Apache-2.0
// DOS names and host names. The DOS side (what the user types, what a
// header stores) holds code page 437 bytes; the host names its files in
// UTF-8. ASCII is the same on both sides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The UTF-8 name of a DOS name: every byte from 0x80 up becomes the
// character code page 437 gives it.
std::string hostNameFromDos(std::string_view dosName);

// The DOS name of a UTF-8 host name; nothing when the name is not UTF-8 or
// has a character beyond ASCII that code page 437 lacks (such a name cannot
// be typed).
std::optional<std::string> dosNameFromHost(std::string_view hostName);

// Whether a directory entry answers to a typed component: ASCII letters in
// either case, every other character exactly as code page 437 has it. A
// host name that is not UTF-8 is compared byte for byte, as names made
// before the translation were stored.
bool hostNameMatches(std::string_view hostName, std::string_view dosName);

}  // namespace kova
