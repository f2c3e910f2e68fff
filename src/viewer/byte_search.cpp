// SPDX-License-Identifier: Apache-2.0
#include "viewer/byte_search.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace kova {

namespace {
constexpr std::size_t chunkSize = 1024 * 1024;

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
bool isLetter(unsigned char c) { return fold(c) >= 'a' && fold(c) <= 'z'; }

// Bytes of text from the most frequent on: an anchor late in this list, or
// not in it at all, stops memchr less often.
constexpr std::string_view frequentBytes = " etaoinsrhldcumfpgwybvkxjqz\n\r\t,.";

// How often byte stops the scan, in rank: larger is rarer.
std::size_t rarity(unsigned char byte) {
    const std::size_t rank = frequentBytes.find(static_cast<char>(fold(byte)));
    return rank == std::string_view::npos ? frequentBytes.size() : rank;
}

bool matchesAt(const unsigned char* at, std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (fold(at[i]) != fold(static_cast<unsigned char>(pattern[i]))) return false;
    }
    return true;
}

// The first place in data where pattern occurs, ASCII letters matching
// either case, or size when there is none. memchr finds the candidates by
// the pattern's rarest byte (a letter in both its cases, each case's next
// hit kept until passed); each candidate is then compared whole.
std::size_t findFolded(const unsigned char* data, std::size_t size, std::string_view pattern) {
    if (size < pattern.size()) return size;
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        if (rarity(static_cast<unsigned char>(pattern[i])) >
            rarity(static_cast<unsigned char>(pattern[anchor])))
            anchor = i;
    }
    const auto a = static_cast<unsigned char>(pattern[anchor]);
    const bool twoCases = isLetter(a);
    const unsigned char lower = fold(a), upper = static_cast<unsigned char>(twoCases ? lower - 32 : lower);
    // Where the anchor byte may lie for a match to fit.
    const unsigned char* const first = data + anchor;
    const unsigned char* const end = first + (size - pattern.size() + 1);
    const auto next = [&](const unsigned char* from, unsigned char byte) {
        const void* hit =
            from < end ? std::memchr(from, byte, static_cast<std::size_t>(end - from)) : nullptr;
        return hit ? static_cast<const unsigned char*>(hit) : end;
    };
    const unsigned char* nextLower = next(first, lower);
    const unsigned char* nextUpper = twoCases ? next(first, upper) : end;
    for (;;) {
        const unsigned char* hit = std::min(nextLower, nextUpper);
        if (hit == end) return size;
        if (matchesAt(hit - anchor, pattern)) return static_cast<std::size_t>(hit - anchor - data);
        if (hit == nextLower) nextLower = next(hit + 1, lower);
        if (hit == nextUpper) nextUpper = next(hit + 1, upper);
    }
}
}  // namespace

std::optional<std::int64_t> findBytes(RandomAccessSource& source, std::int64_t from, std::string_view pattern,
                                      const std::function<void()>& between) {
    if (pattern.empty() || pattern.size() > chunkSize) return std::nullopt;
    std::vector<unsigned char> buffer(chunkSize);
    std::int64_t at = std::max<std::int64_t>(from, 0);
    while (at + static_cast<std::int64_t>(pattern.size()) <= source.size()) {
        const std::size_t got = source.readAt(at, {buffer.data(), buffer.size()});
        if (got < pattern.size()) return std::nullopt;
        const std::size_t match = findFolded(buffer.data(), got, pattern);
        if (match < got) return at + static_cast<std::int64_t>(match);
        // Overlap the chunks so a match across their seam is found.
        at += static_cast<std::int64_t>(got - pattern.size() + 1);
        if (between) between();
    }
    return std::nullopt;
}

}  // namespace kova
