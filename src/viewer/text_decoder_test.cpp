// SPDX-License-Identifier: Apache-2.0
#include "viewer/text_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cell_font.h"
#include "text/utf8.h"

namespace kova {
namespace {

// Checks encoding detection, single-character decoding and search text conversion against
// hand-written byte strings. bytesOf gives a view into the string's own storage, so the string
// must outlive the span; a temporary lasts until the end of the full expression it appears in.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(TextDecoder, ChoosesCodePage437OnlyForInvalidUtf8) {
    struct Case {
        std::string sample;
        bool wholeFile;
        Encoding expected;
    };
    const Case cases[] = {
        {"", true, Encoding::utf8},
        {"plain ASCII\r\n", true, Encoding::utf8},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true, Encoding::utf8},
        {"Gr\x81\xE1"
         "e",
         true, Encoding::cp437},                  // "Grüße" in code page 437
        {"\xC9\xCD\xBB", true, Encoding::cp437},  // box drawing
        {"ok \xE2\x94", false, Encoding::utf8},   // the sample ends inside a character
        {"ok \xE2\x94", true, Encoding::cp437},   // the file does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sample));
        EXPECT_EQ(detectEncoding(bytesOf(c.sample), c.wholeFile), c.expected);
    }
}

TEST(TextDecoder, ShowsControlsAsPicturesAndC1AsReplacement) {
    EXPECT_EQ(decodeChar(Encoding::utf8, bytesOf("\x01")).character, cp437ToUnicode(1));
    EXPECT_EQ(decodeChar(Encoding::utf8, bytesOf("\xC2\x85")).character, replacementMark);
    // C2 85 is U+0085: one mark is shown, but both bytes are consumed.
    EXPECT_EQ(decodeChar(Encoding::utf8, bytesOf("\xC2\x85")).length, 2);
    // The bytes that UTF-8 reads as one ü are two characters here, so only C3 is taken.
    EXPECT_EQ(decodeChar(Encoding::cp437, bytesOf("\xC3\xBC")).character, cp437ToUnicode(0xC3));
    EXPECT_EQ(decodeChar(Encoding::cp437, bytesOf("\xC3\xBC")).length, 1);
}

TEST(TextDecoder, SearchTextFollowsTheFilesEncoding) {
    EXPECT_EQ(searchBytes(Encoding::cp437, "a\x81"), "a\x81");
    std::string expected = "a";
    appendUtf8(expected, cp437ToUnicode(0x81));
    EXPECT_EQ(searchBytes(Encoding::utf8, "a\x81"), expected);
    std::string encoded;
    // One character of each UTF-8 length: 41, then C3 BC, E2 94 80 and F0 9F 98 80.
    for (const char32_t c : {U'A', U'ü', U'─', char32_t{0x1F600}}) appendUtf8(encoded, c);
    EXPECT_EQ(encoded, "A\xC3\xBC\xE2\x94\x80\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kova
