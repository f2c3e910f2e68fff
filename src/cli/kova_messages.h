// SPDX-License-Identifier: Apache-2.0
// How kova names things in its messages: file names quoted as GNU tools
// quote them, header bytes made safe to show, and the table name that a
// table file's name gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace kova {

struct TableRead;

// The table name that the header carries for a table file of this name, as
// the program makes it: the part after the last backslash, slash or colon,
// in code page 437 as the window types it (its UTF-8 bytes when code page
// 437 lacks one of its characters), a to z in capitals, cut to 12
// characters, blanks trimmed. Empty when that part is.
std::string headerNameFor(std::string_view tableFile);

// Input that is only shown (a table name from a header): bytes from 0x80 up
// as the code page 437 characters they stand for, in UTF-8, and every other
// byte that is not printable ASCII as \xNN, so a crafted file cannot drive
// the terminal.
std::string printable(std::string_view bytes);

// A file name as GNU tools quote it in messages: between single quotes, so
// that it can be pasted back into a shell, with every byte that could drive
// a terminal outside them as $'\n', $'\E', $'\001'. Unless always, a name
// of letters, digits and ._/+-:,@%= stays bare.
std::string quoted(std::string_view name, bool always = true);

// A file layer's message ("Cannot open a b: No such file or directory") in
// GNU style: lower case after the colon, and the name among names that it
// carries quoted.
std::string gnuMessage(std::string message, std::vector<std::string> names);
// The same from a failure's parts: its file quoted when it is one of names.
std::string gnuMessage(const PlatformFailure& failure, const std::vector<std::string>& names);

namespace cli {

// a to z in capitals, every other byte as it is.
std::string capitals(std::string_view text);

// The final component of a table file's name, before it is cut.
std::string_view namePart(std::string_view tableFile);

// A host name as the window types it: code page 437, one byte a character.
// A character that code page 437 lacks (or a name that is not UTF-8) cannot
// be typed there; such a name keeps its bytes, as kova always wrote them.
std::string dosSpelling(std::string_view hostName);

bool typable(std::string_view hostName);

// The header name that kova wrote before it spelled names in code page 437,
// when that differs: files it made then still open.
std::optional<std::string> earlierHeaderName(std::string_view tableFile);

// A file name quoted always, as most messages give it.
std::string q(std::string_view name);

// A --name value as the header takes it, or the refusal.
std::string headerNameOption(const std::string& name);

// Why a table file is not a valid table.
std::string tableCheckReason(const TableRead& table);

// The note for a table file whose name kovashield cannot type.
std::string untypableNote(const std::string& file);

}  // namespace cli

}  // namespace kova
