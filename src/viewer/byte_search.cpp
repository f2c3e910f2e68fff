#include "viewer/byte_search.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kova {

namespace {
constexpr std::size_t chunkSize = 1024 * 1024;

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

std::optional<std::int64_t> findBytes(ByteSource& source, std::int64_t from, std::string_view pattern,
                                      const std::function<void()>& between) {
    if (pattern.empty() || pattern.size() > chunkSize) return std::nullopt;
    const auto same = [](char a, char b) {
        return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b));
    };
    const auto hash = [](char c) { return std::hash<unsigned char>{}(fold(static_cast<unsigned char>(c))); };
    const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end(), hash, same);
    std::vector<char> buffer(chunkSize);
    std::int64_t at = std::max<std::int64_t>(from, 0);
    while (at + static_cast<std::int64_t>(pattern.size()) <= source.size()) {
        const std::size_t got =
            source.readAt(at, {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()});
        if (got < pattern.size()) return std::nullopt;
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(got);
        const auto [match, matchEnd] = searcher(buffer.begin(), end);
        if (match != end) return at + (match - buffer.begin());
        // Overlap the chunks so a match across their seam is found.
        at += static_cast<std::int64_t>(got - pattern.size() + 1);
        if (between) between();
    }
    return std::nullopt;
}

}  // namespace kova
