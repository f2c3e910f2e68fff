// SPDX-License-Identifier: Apache-2.0
// One encryption run and one decryption run over a source and a sink, for
// the window's commands and kova alike: the header, the body by position
// between two files (a loop where either is a stream), and the commit. The
// front ends open the two, choose the table by the header and ask their
// questions first, and word what comes of it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/byte_map.h"
#include "files/files.h"
#include "files/read_file.h"
#include "files/write_file.h"

namespace kova {

// The rest of a source, handed over to be read by position: the file,
// where the rest begins, and its length (the one it had at the start).
struct PositionalRead {
    ReadFile* file = nullptr;
    std::int64_t at = 0;
    std::int64_t length = 0;
};

// Where a sink takes bytes by position.
struct PositionalWrite {
    WriteFile* file = nullptr;
    std::int64_t at = 0;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to size bytes; fewer only at the end.
    virtual std::size_t read(std::uint8_t* data, std::size_t size) = 0;
    // At least one byte, unless at the end; no more than is there now.
    virtual std::size_t readSome(std::uint8_t* data, std::size_t size) { return read(data, size); }
    // The bytes still to come, when they are known.
    virtual std::optional<std::int64_t> remaining() const = 0;
    // Bytes read so far, counted from the start of the file when it is one.
    virtual std::int64_t position() const = 0;
    // Whether a read can wait for a writer at the other end (a pipe, a
    // terminal), rather than only for the disk.
    virtual bool mayBlock() const = 0;
    // A file read by position: the rest of it, handed over; the source
    // stands at its end afterwards, as reading it all would leave it. None
    // for a stream.
    virtual std::optional<PositionalRead> positional() { return std::nullopt; }
    // A named file that was read: deleted if its name still holds it,
    // unchanged, and it has no other name; the answer says why it stays
    // otherwise. None for what is never deleted (a stream).
    virtual std::optional<SourceDeletion> deleteIfUnchanged() { return std::nullopt; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
    // Everything written is in place under the output's name.
    virtual void commit() = 0;
    // A file written by position: room for the next length bytes, handed
    // over; the sink stands after them. None for a stream.
    virtual std::optional<PositionalWrite> positional(std::int64_t) { return std::nullopt; }
};

// progress(bytes of the body done) runs on the calling thread before each
// block and after it, and between waits; it may throw to stop the run,
// which then commits nothing.
using RunProgress = std::function<void(std::int64_t)>;

// What a run does last with its source.
enum class SourceEnd {
    keep,
    // Right after the commit, deleteIfUnchanged. One that deletes only
    // later (a batch, once its outputs are on the disk) keeps it, and asks
    // the source itself then.
    deleteIfUnchanged,
};

// What came of a run: whether it went past the header to the commit, and
// the source's deletion when it was asked for.
struct RunEnd {
    bool committed = false;
    std::optional<SourceDeletion> deletion;
    // A deletion that failed, kept for deletionAnswer: a front end tells of
    // the output first.
    std::exception_ptr deletionFailure;

    std::optional<SourceDeletion> deletionAnswer() const {
        if (deletionFailure) std::rethrow_exception(deletionFailure);
        return deletion;
    }
};

// Maps the rest of source through table into sink; no commit. Between two
// files by position (mapFileBody); a stream on either side is a plain loop
// on this thread.
void mapRest(ByteSource& source, ByteSink& sink, const ByteTable& table, const RunProgress& progress);

// The header currentHeader, then the rest of source mapped through table,
// then the commit, then the source's end.
RunEnd encryptRun(ByteSource& source, ByteSink& sink, const std::string& currentHeader,
                  const ByteTable& table, const RunProgress& progress, SourceEnd end = SourceEnd::keep);

// Decrypting: the table that decrypts a file with this header (as read:
// fewer bytes than a header only where the file ends sooner), or none to
// stop with nothing opened. A front end may throw its own refusal instead.
using TableOfHeader = std::function<const ByteTable*(std::string_view header)>;
// The sink, opened only once the header is accepted.
using SinkOpener = std::function<ByteSink&()>;

// Reads the header from source and asks tableOf for the table; then opens
// the sink, maps the rest of source through the table into it, commits and
// ends the source. Not committed, with no sink opened, when tableOf gave no
// table.
RunEnd decryptRun(ByteSource& source, const TableOfHeader& tableOf, const SinkOpener& openSink,
                  const RunProgress& progress, SourceEnd end = SourceEnd::keep);

}  // namespace kova
