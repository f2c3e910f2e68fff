// SPDX-License-Identifier: Apache-2.0
// The names the commands read and write: what a name holds, whether a
// standard stream is open, and the sources and tables read through them.
#pragma once

#include <sys/stat.h>  // IWYU pragma: keep (struct stat, not a new one here)

#include <memory>
#include <optional>
#include <string>

#include "cli/kova_io.h"
#include "files/descriptors.h"

namespace kova {

struct KovaStreams;

namespace cli {

// Only regular files count: standard input and output on one terminal or
// one pipe are not the same file in any sense that matters.
std::optional<FileIdentity> regularFileIdentity(const struct stat& info);
std::optional<FileIdentity> identityOfPath(const std::string& file);
std::optional<FileIdentity> identityOfDescriptor(int fd);

// A closed standard stream named by "-" would hand its number to the next
// file opened, which would then be read or written in its place.
void requireOpen(int fd, const char* name);

// Whether fd is a pipe or socket whose reader has gone.
bool readerGone(int fd);

struct OutputName {
    bool exists = false;
    std::optional<FileIdentity> identity;  // an existing regular file's
    bool writeProtected = false;
};

// Refuses an output name that holds something kova never replaces: a
// directory, a device. Whether an existing file may go is asked later, once
// the refusals that --force cannot lift have been made.
OutputName checkOutputName(const std::string& file);

// Refuses an existing output, unless force.
void refuseExisting(const std::string& shown, const OutputName& output, bool force);

// A name that is not a regular file or a directory: a pipe, a device, a
// shell's <(...) as /dev/fd/N.
bool isStream(const std::string& file);

// A table from a file, from standard input ("-") or from a pipe by name.
// A pipe can be read once only, so a run reads its table once.
struct LoadedTable {
    TableRead file;
    bool fromStream = false;  // no file name to give a table name
    std::string shown;        // the table as messages name it
};

LoadedTable readAnyTable(const std::string& file, const KovaStreams& io, bool stdinIsData);

// IN as a source: standard input, a file as file 1, or a pipe or device by
// name (a shell's <(...)), read to its end.
// With checked, a file that is to be deleted: opened without following a
// final link, and only if it is still the file that was checked. stream,
// when the caller knows it, tells whether input is a pipe or a device.
std::unique_ptr<InputSource> openSource(const std::string& input, OpenFiles& files, const KovaStreams& io,
                                        std::optional<FileIdentity> checked = std::nullopt,
                                        std::optional<bool> stream = std::nullopt);

}  // namespace cli

}  // namespace kova
