// SPDX-License-Identifier: Apache-2.0
#include "viewer/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kova {
namespace {

std::optional<std::int64_t> naiveFind(const std::string& text, std::int64_t from,
                                      const std::string& pattern) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t at = static_cast<std::size_t>(from); at + pattern.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < pattern.size() && fold(text[at + i]) == fold(pattern[i])) ++i;
        if (i == pattern.size()) return static_cast<std::int64_t>(at);
    }
    return std::nullopt;
}

// Texts of few symbols (letters in both cases, blanks, digits, a byte over
// 127), so candidates that fail after the rarest byte are common: the scan
// finds what a byte-by-byte search finds, from any start.
TEST(ByteSearch, FindsWhatAByteByByteSearchFinds) {
    const std::string symbols = "aAbB 9\xE9";
    std::mt19937 random(4);
    for (int trial = 0; trial < 400; ++trial) {
        std::string text(1 + random() % 300, ' ');
        for (char& c : text) c = symbols[random() % symbols.size()];
        std::string pattern(1 + random() % 5, ' ');
        for (char& c : pattern) c = symbols[random() % symbols.size()];
        const auto from = static_cast<std::int64_t>(random() % text.size());
        MemorySource source(text);
        EXPECT_EQ(findBytes(source, from, pattern), naiveFind(text, from, pattern))
            << "text " << text << " pattern " << pattern << " from " << from;
    }
}

}  // namespace
}  // namespace kova
