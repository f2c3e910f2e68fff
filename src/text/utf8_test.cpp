// SPDX-License-Identifier: Apache-2.0
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

// Runs decodeUtf8 over two tables of byte strings, one strict and one lax, and compares the fields
// of each result. Several inputs stand in both tables, so the modes can be compared case by case.
// This helper views the string's bytes without copying them, so the string must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Utf8, DecodesUtf8AndRejectsWhatIsNotUtf8) {
    struct Case {
        std::string bytes;
        char32_t character;
        int length;
        bool valid;
        bool truncated;
    };
    // Accepted and refused forms meet at the limits: 0xF4 0x8F passes and 0xF4 0x90 does not. In
    // the case with the parenthesis, that byte is 0x28, below the continuation range, so the
    // sequence is bad and not cut off.
    const Case cases[] = {
        {"A", U'A', 1, true, false},
        {"\xC3\xBC", U'ü', 2, true, false},
        {"\xE2\x94\x80", U'─', 3, true, false},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true, false},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, false},
        {"\xC0\x80", replacementMark, 1, false, false},          // overlong NUL
        {"\xE0\x80\x80", replacementMark, 1, false, false},      // overlong
        {"\xF0\x80\x80\x80", replacementMark, 1, false, false},  // overlong
        {"\xED\xA0\x80", replacementMark, 1, false, false},      // surrogate
        {"\xF4\x90\x80\x80", replacementMark, 1, false, false},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", replacementMark, 1, false, false},
        {"\x80", replacementMark, 1, false, false},  // stray continuation
        {"\xC3(", replacementMark, 1, false, false},
        {"\xE2\x94", replacementMark, 1, false, true},  // cut off
        {"\xF0\x9F\x98", replacementMark, 1, false, true},
    };
    for (const Case& c : cases) {
        // The checks are the same lines for each case; the trace names the bytes that failed.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const DecodedChar d = decodeUtf8(bytesOf(c.bytes));
        EXPECT_EQ(d.character, c.character);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.valid, c.valid);
        EXPECT_EQ(d.truncated, c.truncated);
    }
    // A loop that advances by length must stop at the end by itself, since empty input advances it
    // by nothing.
    EXPECT_EQ(decodeUtf8({}).length, 0);
}

// Lax, the forms strict refuses are characters; what is no sequence at
// all stays refused.
TEST(Utf8, LaxTakesEveryLeadWithItsContinuationBytes) {
    struct Case {
        std::string bytes;
        char32_t character;
        int length;
        bool valid;
    };
    // 0xED 0xA0 0x80 makes 0x0D, then 0x360, then 0xD800. 0xF7 with three 0xBF bytes sets all 21
    // payload bits, 0x1FFFFF, the largest value lax can return, so its callers may get values
    // beyond U+10FFFF. 0xF8 is above the last lead byte even in lax mode.
    const Case cases[] = {
        {"\xC0\x80", 0, 2, true},
        {"\xE0\x80\x80", 0, 3, true},
        {"\xED\xA0\x80", 0xD800, 3, true},
        {"\xF4\x90\x80\x80", 0x110000, 4, true},
        {"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4, true},
        {"\xC3\xBC", U'ü', 2, true},
        {"\xF8\x80\x80\x80\x80", replacementMark, 1, false},
        {"\x80", replacementMark, 1, false},
        {"\xC3(", replacementMark, 1, false},
        {"\xE2\x94", replacementMark, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const DecodedChar d = decodeUtf8(bytesOf(c.bytes), Utf8Mode::lax);
        EXPECT_EQ(d.character, c.character);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.valid, c.valid);
    }
}

}  // namespace
}  // namespace kova
