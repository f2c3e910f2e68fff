// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the viewer's pure pieces: the decoder, the line
// index and the search. The first byte picks the longest line, so short
// inputs reach the forced breaks too. Built with the other fuzz targets by
// the asan preset (-DKOVA_FUZZ=ON); make fuzz runs them for longer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fuzz_check.h"
#include "viewer/byte_search.h"
#include "viewer/line_index.h"
#include "viewer/text_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    if (size == 0) return 0;
    const std::int64_t limit = 1 + data[0] % 32;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    for (const Encoding encoding : {Encoding::utf8, Encoding::cp437}) {
        for (std::size_t at = 0; at < bytes.size();) {
            const DecodedChar decoded = decodeChar(encoding, bytes.subspan(at));
            check(decoded.length >= 1 && static_cast<std::size_t>(decoded.length) <= bytes.size() - at);
            at += static_cast<std::size_t>(decoded.length);
        }
    }
    detectEncoding(bytes, true);

    MemorySource source(text);
    LineIndex index(source, {limit, limit * 2, 4});
    std::vector<std::int64_t> starts{0};
    while (const auto next = index.nextLineStart(starts.back())) {
        check(*next > starts.back() && *next - starts.back() <= 2 * limit && *next < source.size());
        starts.push_back(*next);
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : source.size();
        for (std::int64_t offset = starts[i]; offset < end; ++offset)
            check(index.lineStartContaining(offset) == starts[i]);
    }
    index.countSome(source.size());
    check(index.countComplete() && index.checkpointCount() <= 4);
    for (std::size_t i = 0; i < starts.size(); ++i)
        check(index.lineNumberAt(starts[i]) == static_cast<std::int64_t>(i) + 1);

    if (text.size() > 2) {
        const std::string pattern = text.substr(text.size() / 2, 2);
        const auto found = findBytes(source, 0, pattern);
        check(found && *found <= static_cast<std::int64_t>(text.size() / 2));
    }
    return 0;
}
