// SPDX-License-Identifier: Apache-2.0
#include "cipher/cipher_run.h"

#include <algorithm>
#include <array>
#include <memory>

#include "cipher/file_header.h"
#include "cipher/transform.h"
#include "table/translation_table.h"

namespace kova {

namespace {

// Blocks of a stream's body: large enough that a system call moves a lot.
constexpr std::size_t streamBlockSize = std::size_t{1} << 20;

RunEnd ended(ByteSource& source, SourceEnd end) {
    RunEnd result{true, std::nullopt, nullptr};
    if (end != SourceEnd::deleteIfUnchanged) return result;
    try {
        result.deletion = source.deleteIfUnchanged();
    } catch (...) {
        result.deletionFailure = std::current_exception();
    }
    return result;
}

}  // namespace

void mapRest(ByteSource& source, ByteSink& sink, const ByteTable& table, const RunProgress& progress) {
    const auto from = source.mayBlock() ? std::nullopt : source.positional();
    const std::int64_t length = from ? std::max<std::int64_t>(from->length, 0) : 0;
    if (const auto to = from ? sink.positional(length) : std::nullopt) {
        mapFileBody(*from->file, from->at, *to->file, to->at, length, table, progress);
        return;
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[streamBlockSize]);
    std::int64_t done = 0;
    if (from) {
        // A file into a pipe: read by position, the length it had at the
        // start, and a file that changes meanwhile is a failure.
        while (done < length) {
            progress(done);
            const auto size =
                static_cast<std::size_t>(std::min<std::int64_t>(length - done, streamBlockSize));
            raiseIf(from->file->readExactly(from->at + done, {buffer.get(), size}));
            mapBytes(table, buffer.get(), buffer.get(), size);
            sink.write(buffer.get(), size);
            done += static_cast<std::int64_t>(size);
            progress(done);
        }
        raiseIf(from->file->notLongerThan(from->at + length));
        return;
    }
    // A pipe's reads wait for its writer and stay where the stop signals
    // arrive.
    for (;;) {
        progress(done);
        // What the pipe holds now, so the writer upstream need not wait
        // for a whole block to be gathered first.
        const std::size_t size = source.readSome(buffer.get(), streamBlockSize);
        if (size == 0) break;
        mapBytes(table, buffer.get(), buffer.get(), size);
        sink.write(buffer.get(), size);
        done += static_cast<std::int64_t>(size);
        progress(done);
    }
}

RunEnd encryptRun(ByteSource& source, ByteSink& sink, const std::string& currentHeader,
                  const ByteTable& table, const RunProgress& progress, SourceEnd end) {
    const std::string header = headerBytes(currentHeader);
    sink.write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    mapRest(source, sink, table, progress);
    sink.commit();
    return ended(source, end);
}

RunEnd decryptRun(ByteSource& source, const TableOfHeader& tableOf, const SinkOpener& openSink,
                  const RunProgress& progress, SourceEnd end) {
    std::array<std::uint8_t, headerSize> bytes{};
    const std::size_t got = source.read(bytes.data(), bytes.size());
    const ByteTable* table = tableOf({reinterpret_cast<const char*>(bytes.data()), got});
    if (!table) return {};
    ByteSink& sink = openSink();
    mapRest(source, sink, *table, progress);
    sink.commit();
    return ended(source, end);
}

}  // namespace kova
