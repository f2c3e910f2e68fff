// SPDX-License-Identifier: Apache-2.0
// Which entry of a directory a typed DOS component names.
#pragma once

#include <sys/stat.h>  // IWYU pragma: keep (struct stat in declarations)

#include <string>
#include <string_view>

#include "files/system_calls.h"

namespace kova {

// A directory to look in: its descriptor (O_PATH will do), the calls that
// reach it, and its name for them. Lives only as long as the lookup.
struct LookupDirectory {
    SystemCalls& calls;
    CallFile shown;
    int fd;
};

// Whether a failed lookup has answered that the entry is not there (or
// that the name can name nothing): any other error leaves the question
// open, and a name that might be taken must never pass for a free one.
bool answersAbsent(int err);
// Ends a lookup that could not be answered: PlatformFailure (what, the
// file, the error).
[[noreturn]] void failLookup(const char* what, const CallFile& file, int err);

// The host name that the component typed stands for in the directory: the
// exact name (in UTF-8) if present, else the first name in byte order that
// hostNameMatches allows. Empty when nothing matches. The answer is a name
// only: the caller opens it through its own descriptors and checks. A
// directory that cannot be read, or an entry that cannot be asked about,
// throws PlatformFailure: it is not taken for a name that is free.
std::string matchEntry(const LookupDirectory& dir, std::string_view typed);
// The same through calls no injector reaches, for tests.
std::string matchEntry(int dir, std::string_view typed);

// Two ways of answering when the exact name is absent, for tests that hold
// them to the same answer as a plain reading: trying each case of the typed
// letters, and a listing of the directory by key, as kept. Neither uses
// nor keeps a listing.
std::string matchEntryByCases(const LookupDirectory& dir, std::string_view typed);
std::string matchEntryByReading(const LookupDirectory& dir, std::string_view typed);
std::string matchEntryByCases(int dir, std::string_view typed);
std::string matchEntryByReading(int dir, std::string_view typed);

// Whether a listing read after the clock showed scanStart can be trusted
// for as long as the directory keeps the times in info: only when every
// change after scanStart must give it other times. The file system stamps
// a change with a clock at least scanStart, but cut to its granularity,
// which may be two seconds where the stamps carry no nanoseconds.
bool listingStaysTrue(const struct stat& info, const timespec& scanStart);

}  // namespace kova
