// SPDX-License-Identifier: Apache-2.0
// Case-insensitive lookups that need not read the whole directory.
//
// A name that exists as typed costs one fstatat. Otherwise the answer is
// the smallest entry that matches, and every entry that can match is one
// of the cases of the typed letters: only ASCII letters match in either
// case, every other character only as it is, and a host name in code page
// 437's characters turns back into the very bytes it came from. So in a
// large directory a few fstatat calls, one per case, find exactly what
// reading a million entries would. Where that would take more calls than
// the directory has entries, the directory is read, and its listing kept:
// it answers every name again while the directory keeps its identity and
// its times.
#include "files/name_lookup.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "files/host_names.h"

namespace kova {

namespace {

// 2^12 cases is a few milliseconds of fstatat at most.
constexpr int maxCaseLetters = 12;
// A directory's size per case tried below which reading it is cheaper:
// tmpfs counts 20 bytes an entry, ext4 about as much.
constexpr off_t directoryBytesPerCase = 128;
// Listings kept, and the largest kept (in bytes of names).
constexpr std::size_t listingsKept = 4;
constexpr std::size_t largestKeptListing = std::size_t{64} << 20;

bool isAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
char lowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool hasHighBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

std::vector<std::size_t> letterPositions(std::string_view text) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (isAsciiLetter(text[i])) at.push_back(i);
    return at;
}

std::uint64_t hashOf(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char ch : text) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 1099511628211ull;
    }
    return hash;
}

// What hostNameMatches compares a host name by, letters in lower case: a
// typed name matches exactly the entries of its own key.
std::uint64_t matchKey(std::string_view hostName) {
    if (!hasHighBytes(hostName)) {
        // Most names: ASCII is the same on both sides.
        std::uint64_t hash = 14695981039346656037ull;
        for (const char ch : hostName) {
            hash ^= static_cast<unsigned char>(lowerAscii(ch));
            hash *= 1099511628211ull;
        }
        return hash;
    }
    std::string key = dosNameFromHost(hostName).value_or(std::string(hostName));
    std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
    return hashOf(key);
}

std::uint64_t typedKey(std::string_view typed) {
    std::string key(typed);
    std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
    return hashOf(key);
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// One reading of a directory, by key.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}, changed{};
    // Open addressing, at most half full: a key's upper half beside its
    // name's offset into names plus one; 0 is a free slot.
    std::vector<std::uint64_t> slots;
    std::string names;  // each ends in '\0'

    bool describes(const struct stat& info) const {
        return device == info.st_dev && inode == info.st_ino && sameTime(modified, info.st_mtim) &&
               sameTime(changed, info.st_ctim);
    }

    void index(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& keys) {
        std::size_t size = 16;
        while (size < 2 * keys.size()) size *= 2;
        slots.assign(size, 0);
        for (const auto& [key, offset] : keys) {
            std::size_t at = key & (size - 1);
            while (slots[at] != 0) at = (at + 1) & (size - 1);
            slots[at] = (key >> 32 << 32) | (std::uint64_t{offset} + 1);
        }
    }

    std::string answer(std::string_view typed) const {
        const auto key = typedKey(typed);
        const std::size_t mask = slots.size() - 1;
        std::string best;
        for (std::size_t at = key & mask; slots[at] != 0; at = (at + 1) & mask) {
            if (slots[at] >> 32 != key >> 32) continue;
            const std::string_view name(names.c_str() + (slots[at] & 0xFFFFFFFFu) - 1);
            if (hostNameMatches(name, typed) && (best.empty() || name < best)) best = name;
        }
        return best;
    }
};

// Calls each with every entry's name but "." and "..".
template <typename Each>
void readEntries(const LookupDirectory& dir, Each each) {
    if (dir.calls.listDirectory(dir.shown, dir.fd, [&](const char* name) { each(std::string_view(name)); }) !=
        0)
        failLookup("Cannot read", dir.shown, errno);
}

// Whether the directory has an entry of exactly this name.
bool hasEntry(const LookupDirectory& dir, const std::string& name) {
    struct stat info {};
    const auto file = [&] { return dir.shown.path() / name; };
    if (dir.calls.fstatAt(file, dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (!answersAbsent(errno)) failLookup("Cannot open", file, errno);
    return false;
}

std::shared_ptr<Listing> readListing(const LookupDirectory& dir) {
    auto read = std::make_shared<Listing>();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    readEntries(dir, [&](std::string_view name) {
        if (read->names.size() > UINT32_MAX - 512) return;  // no directory is this large
        keys.emplace_back(matchKey(name), static_cast<std::uint32_t>(read->names.size()));
        read->names += name;
        read->names += '\0';
    });
    read->index(keys);
    return read;
}

// The smallest match among the entries, read once and kept nowhere.
std::string readMatch(const LookupDirectory& dir, std::string_view typed) {
    std::string best;
    readEntries(dir, [&](std::string_view name) {
        // A host name is never shorter than its DOS name, nor more than
        // three bytes a character longer.
        if (name.size() < typed.size() || name.size() > 3 * typed.size()) return;
        if (hostNameMatches(name, typed) && (best.empty() || name < best)) best = name;
    });
    return best;
}

class Listings {
public:
    std::shared_ptr<const Listing> find(const struct stat& info) {
        std::lock_guard lock(mutex_);
        for (const auto& kept : kept_)
            if (kept->describes(info)) return kept;
        return nullptr;
    }

    void keep(std::shared_ptr<const Listing> listing) {
        if (listing->names.size() > largestKeptListing) return;
        std::lock_guard lock(mutex_);
        std::erase_if(kept_, [&](const auto& kept) {
            return kept->device == listing->device && kept->inode == listing->inode;
        });
        if (kept_.size() >= listingsKept) kept_.pop_front();
        kept_.push_back(std::move(listing));
    }

private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<const Listing>> kept_;
};

Listings listings;

// The number of names trying every case would stat, or 0 when too many.
std::size_t casesToTry(std::string_view typed) {
    std::size_t letters = 0;
    for (const char ch : typed) letters += isAsciiLetter(ch) ? 1 : 0;
    if (letters > maxCaseLetters) return 0;
    return (std::size_t{1} << letters) * (hasHighBytes(typed) ? 2 : 1);
}

// Whether the time t, moved on by margin nanoseconds, is at most limit.
bool atMost(const timespec& t, long long margin, const timespec& limit) {
    long long seconds = 0;
    if (__builtin_add_overflow(static_cast<long long>(t.tv_sec), margin / 1'000'000'000, &seconds))
        return false;
    long long nanos = t.tv_nsec + margin % 1'000'000'000;
    if (nanos >= 1'000'000'000) {
        nanos -= 1'000'000'000;
        if (__builtin_add_overflow(seconds, 1, &seconds)) return false;
    }
    return seconds < limit.tv_sec || (seconds == limit.tv_sec && nanos <= limit.tv_nsec);
}

}  // namespace

bool answersAbsent(int err) { return err == ENOENT || err == ENAMETOOLONG; }

void failLookup(const char* what, const CallFile& file, int err) {
    throw PlatformFailure(what, file.path().string(), err);
}

bool listingStaysTrue(const struct stat& info, const timespec& scanStart) {
    // Stamps without nanoseconds may come from a file system that keeps two
    // seconds; others keep at least hundredths (exFAT), so 20 ms is safe.
    const bool wholeSeconds = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
    const long long margin = wholeSeconds ? 2'000'000'000 : 20'000'000;
    return atMost(info.st_mtim, margin, scanStart) && atMost(info.st_ctim, margin, scanStart);
}

std::string matchEntryByCases(const LookupDirectory& dir, std::string_view typed) {
    std::string best;
    const auto tryEach = [&](std::string base) {
        const auto letters = letterPositions(base);
        const std::size_t cases = std::size_t{1} << letters.size();
        for (std::size_t mask = 0; mask < cases; ++mask) {
            for (std::size_t bit = 0; bit < letters.size(); ++bit) {
                char& ch = base[letters[bit]];
                const bool upper = (mask >> bit & 1) != 0;
                ch = upper ? static_cast<char>(lowerAscii(ch) - 'a' + 'A') : lowerAscii(ch);
            }
            if (!best.empty() && base >= best) continue;
            if (hasEntry(dir, base) && hostNameMatches(base, typed)) best = base;
        }
    };
    tryEach(hostNameFromDos(typed));
    // A host name that is not code page 437 text matches byte for byte.
    if (hasHighBytes(typed)) tryEach(std::string(typed));
    return best;
}

std::string matchEntryByReading(const LookupDirectory& dir, std::string_view typed) {
    return readListing(dir)->answer(typed);
}

std::string matchEntry(const LookupDirectory& dir, std::string_view typed) {
    const std::string exact = hostNameFromDos(typed);
    if (hasEntry(dir, exact)) return exact;

    struct stat before {};
    if (dir.calls.fstat(dir.shown, dir.fd, &before) != 0) failLookup("Cannot open", dir.shown, errno);
    if (const auto kept = listings.find(before)) return kept->answer(typed);
    const std::size_t cases = casesToTry(typed);
    if (cases != 0 && static_cast<off_t>(cases) <= before.st_size / directoryBytesPerCase)
        return matchEntryByCases(dir, typed);

    // A folder that has just changed may change again unseen within the
    // same stamp: read it for this answer only.
    timespec scanStart{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &scanStart);
    if (!listingStaysTrue(before, scanStart)) return readMatch(dir, typed);
    const auto read = readListing(dir);
    read->device = before.st_dev;
    read->inode = before.st_ino;
    read->modified = before.st_mtim;
    read->changed = before.st_ctim;
    listings.keep(read);
    return read->answer(typed);
}

std::string matchEntry(int dir, std::string_view typed) {
    return matchEntry(LookupDirectory{uninjectedCalls(), std::filesystem::path(), dir}, typed);
}

std::string matchEntryByCases(int dir, std::string_view typed) {
    return matchEntryByCases(LookupDirectory{uninjectedCalls(), std::filesystem::path(), dir}, typed);
}

std::string matchEntryByReading(int dir, std::string_view typed) {
    return matchEntryByReading(LookupDirectory{uninjectedCalls(), std::filesystem::path(), dir}, typed);
}

}  // namespace kova
