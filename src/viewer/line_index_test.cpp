// SPDX-License-Identifier: Apache-2.0
#include "viewer/line_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "viewer/byte_search.h"

namespace kova {
namespace {

// The line starts by the rule itself, one byte at a time.
std::vector<std::int64_t> referenceStarts(const std::string& text, std::int64_t limit) {
    // With limit 4 and a lone feed at byte 0, the starts are 0, 1 and 8: the feed in bytes 0 to 3
    // cancels the break at 4, while bytes 4 to 7 hold none and force one at 8. A feed on the last
    // byte opens no further line.
    const auto n = static_cast<std::int64_t>(text.size());
    std::vector<std::int64_t> starts{0};
    for (std::int64_t p = 1; p < n; ++p) {
        const bool afterFeed = text[static_cast<std::size_t>(p - 1)] == '\n';
        bool forced = false;
        if (p % limit == 0) {
            // The searched range ends before p, so getting p back means the whole block before it
            // holds no feed.
            forced = std::find(text.begin() + (p - limit), text.begin() + p, '\n') == text.begin() + p;
        }
        if (afterFeed || forced) starts.push_back(p);
    }
    return starts;
}

TEST(LineIndex, AgreesWithTheRuleForwardBackwardAndInLineNumbers) {
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        const std::int64_t limit = 1 + round % 9;
        const std::size_t length = random() % 160;
        const unsigned feedOdds = 2 + random() % 30;  // from dense to rare line feeds
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += random() % feedOdds == 0 ? '\n' : 'a';
        SCOPED_TRACE("limit " + std::to_string(limit) + " text " + testing::PrintToString(text));

        MemorySource source(text);
        // The cap of 3 makes the index thin out its checkpoints even on these short texts; the
        // checkpointCount check below relies on it.
        LineIndex index(source, {limit, limit * (1 + round % 3), 3});
        const auto starts = referenceStarts(text, limit);

        // Each answer is fed back in as the next question, so one wrong start shows up in the
        // whole rest of the list.
        std::vector<std::int64_t> forward{0};
        while (const auto next = index.nextLineStart(forward.back())) forward.push_back(*next);
        ASSERT_EQ(forward, starts);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::int64_t end = i + 1 < starts.size() ? starts[i + 1] : source.size();
            EXPECT_LT(end - starts[i], 2 * limit + 1);
            EXPECT_EQ(index.lineEnd(starts[i]), end);
            for (std::int64_t offset = starts[i]; offset < end; ++offset) {
                ASSERT_EQ(index.lineStartContaining(offset), starts[i]) << "offset " << offset;
            }
            EXPECT_EQ(index.previousLineStart(starts[i]), i ? std::optional(starts[i - 1]) : std::nullopt);
        }

        // Nothing is counted yet, so only a line at offset 0 can have a number.
        EXPECT_EQ(index.lineNumberAt(starts.back()),
                  starts.back() == 0 ? std::optional<std::int64_t>(1) : std::nullopt);
        while (!index.countComplete()) index.countSome(1 + random() % 40);
        // The slices of 1 to 40 bytes above stop in the middle of lines, which must not disturb
        // the numbers checked next.
        EXPECT_LE(index.checkpointCount(), 3u);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            ASSERT_EQ(index.lineNumberAt(starts[i]), static_cast<std::int64_t>(i) + 1)
                << "start " << starts[i];
        }
    }
}

TEST(LineIndex, CheckpointsStayCappedOnALongFile) {
    std::string text;
    // The lines are at most 11 bytes long, well under the limit of 64, so no break is forced and
    // line numbers match the printed ones.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i + 1) + "\n";
    MemorySource source(text);
    LineIndex index(source, {64, 128, 16});
    index.countSome(source.size());
    EXPECT_TRUE(index.countComplete());
    EXPECT_LE(index.checkpointCount(), 16u);
    // The text has 208894 bytes, over 1600 spacings of 128, so 16 checkpoints can only span it
    // with a wider spacing.
    EXPECT_GT(index.checkpointSpacing(), 128);
    const std::int64_t line12345 = static_cast<std::int64_t>(text.find("line 12345\n"));
    EXPECT_EQ(index.lineNumberAt(line12345), 12345);
    // The last byte is a feed and belongs to the line it ends.
    EXPECT_EQ(index.lineStartContaining(static_cast<std::int64_t>(text.size()) - 1),
              static_cast<std::int64_t>(text.rfind("line 20000")));
}

TEST(LineIndex, EmptyFileHasOneEmptyLine) {
    MemorySource source("");
    LineIndex index(source);
    EXPECT_EQ(index.lineStartContaining(0), 0);
    EXPECT_EQ(index.nextLineStart(0), std::nullopt);
    EXPECT_EQ(index.previousLineStart(0), std::nullopt);
    // There is nothing to count, so the count is complete without a call of countSome.
    EXPECT_TRUE(index.countComplete());
    EXPECT_EQ(index.lineNumberAt(0), 1);
}

TEST(ByteSearch, FindsAcrossChunksIgnoringLetterCase) {
    std::string text(2 * 1024 * 1024 + 100, '.');
    // Three bytes of the match lie on each side of the 1 MiB mark.
    text.replace(1024 * 1024 - 3, 6, "NeEdLe");  // across the first chunk's end
    MemorySource source(text);
    int chunks = 0;
    EXPECT_EQ(findBytes(source, 0, "needle", [&] { ++chunks; }), 1024 * 1024 - 3);
    EXPECT_EQ(chunks, 1);
    // Starting one byte past the match's first byte must miss it.
    EXPECT_EQ(findBytes(source, 1024 * 1024 - 2, "NEEDLE"), std::nullopt);
    EXPECT_EQ(findBytes(source, 0, ""), std::nullopt);
    MemorySource small("a needle, a Needle");
    EXPECT_EQ(findBytes(small, 0, "NEEDLE"), 2);
    EXPECT_EQ(findBytes(small, 3, "needle"), 12);
    EXPECT_EQ(findBytes(small, 13, "needle"), std::nullopt);
    MemorySource umlaut("Gr\xC3\x9C\xC3\xBC");
    // The bytes at 2 and 3 are the capital letter; folding it would give 2 instead of 4.
    EXPECT_EQ(findBytes(umlaut, 0, "\xC3\xBC"), 4);  // no folding outside ASCII
}

}  // namespace
}  // namespace kova
