// SPDX-License-Identifier: Apache-2.0
// info: what each file's header says.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "base/failure.h"
#include "cipher/file_header.h"
#include "cli/kova_cli.h"
#include "cli/kova_commands.h"
#include "cli/kova_io.h"
#include "cli/kova_messages.h"
#include "cli/kova_paths.h"
#include "text/text.h"

namespace kova::cli {

namespace {

// One line for one file, as file(1) gives: its name, then what it is.
int infoLine(const std::string& file, const KovaStreams& io) {
    OpenFiles files;
    files.setFaultInjector(io.faults);
    std::unique_ptr<InputSource> source;
    // Only a PlatformFailure is reworded here, to name the file; a Refusal from the open passes
    // through unchanged to the handler in info.
    try {
        source = openSource(file, files, io);
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure, {file}));
    }
    const std::string name = file == "-" ? "standard input" : quoted(file, false);

    std::array<std::uint8_t, headerSize> bytes{};
    const std::size_t got = source->read(bytes.data(), bytes.size());
    std::int64_t body = 0;
    // Asked only after the header was read, so the length left is the body alone: 1000 bytes left
    // means a body of 1000. A source that can't tell its length, such as a pipe, is read to its
    // end and counted block by block, with the bytes thrown away.
    if (const auto rest = source->remaining()) {
        body = *rest;
    } else {
        std::vector<std::uint8_t> sink(std::size_t{1} << 20);
        while (const std::size_t n = source->read(sink.data(), sink.size()))
            body += static_cast<std::int64_t>(n);
    }
    // Only the bytes that arrived go in, so a short input can't match on the zeros that fill the
    // rest of the array.
    const std::string header(reinterpret_cast<const char*>(bytes.data()), got);
    // Tested before the length: a short file of another kind is reported as having no signature,
    // and "cut short" is kept for one that starts with it.
    if (header.substr(0, headerSignature.size()) != headerSignature) {
        io.out << name << ": not encrypted by KOVA (no " << headerSignature << " signature)\n";
        return kovaRefused;
    }
    if (got < headerSize) {
        io.out << name << ": not encrypted by KOVA (the header is cut short: " << got << " of " << headerSize
               << " bytes)\n";
        return kovaRefused;
    }
    // Kept whole: the trimmed view points into it.
    const FileHeader fields = FileHeader::from(header);
    const std::string_view tableName = trimBlanks(fields.tableName);
    io.out << name << ": encrypted by KOVA, table name: "
           << (tableName.empty() ? std::string("(blank)") : printable(tableName)) << ", body length: " << body
           << " bytes\n";
    return kovaSuccess;
}

}  // namespace

// Every file is looked at, whatever the ones before it were: the status is
// the highest of theirs.
int info(const std::vector<std::string>& files, const KovaStreams& io) {
    int worst = kovaSuccess;
    for (const auto& file : files) {
        // Outside the try, so a stop leaves the loop instead of counting as one file's failure.
        throwIfStopped();
        try {
            worst = std::max(worst, infoLine(file, io));
        } catch (const PlatformFailure& failure) {
            // The lines already written for earlier files go out first, which keeps the order
            // right where both streams share a terminal.
            io.out.flush();
            io.err << "kova: " << failure.what() << "\n";
            worst = std::max(worst, static_cast<int>(kovaFailed));
        } catch (const Refusal& refusal) {
            io.out.flush();
            io.err << "kova: " << refusal.message << "\n";
            worst = std::max(worst, static_cast<int>(kovaRefused));
        }
    }
    // With no files this is still kovaSuccess.
    return worst;
}

}  // namespace kova::cli
