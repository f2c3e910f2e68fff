// SPDX-License-Identifier: Apache-2.0
// Recovery of a lost table from the files it encrypted: byte substitution
// maps every value the same way everywhere, so the files' statistics show
// through and each byte of a known original fixes one entry for good.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recovery/ngram_model.h"

namespace kova {

// What the encrypted bodies hold, counted once: all the search looks at,
// whatever the files' size.
class CipherCounts {
public:
    CipherCounts();
    // More bytes of the current file.
    void add(std::span<const std::uint8_t> bytes);
    // The next bytes belong to another file: no pair runs across.
    void endFile();

    std::uint64_t total() const { return total_; }
    std::uint64_t count(std::uint8_t b) const { return single_[b]; }
    std::uint64_t pairCount(std::uint8_t a, std::uint8_t b) const { return pairs_[a * 256u + b]; }
    // The triples of the sample below.
    const std::unordered_map<std::uint32_t, std::uint32_t>& triples() const { return triples_; }
    // The first bytes of the files, as they came, for what the counts lose:
    // where words begin and end.
    std::span<const std::uint8_t> sample() const { return sample_; }
    // Where each file's bytes begin in the sample.
    const std::vector<std::size_t>& sampleStarts() const { return sampleStarts_; }
    static constexpr std::size_t sampleLimit = std::size_t{4} << 20;

private:
    std::array<std::uint64_t, 256> single_{};
    std::vector<std::uint64_t> pairs_;
    std::unordered_map<std::uint32_t, std::uint32_t> triples_;
    std::vector<std::uint8_t> sample_;
    std::vector<std::size_t> sampleStarts_{0};
    std::uint64_t total_ = 0;
    int before_ = -1;
    int beforeThat_ = -1;
};

// Entries known for certain: for an encrypted value, its plain value, and
// the other way round; -1 where unknown.
struct FixedEntries {
    std::array<std::int16_t, 256> plainOf;
    std::array<std::int16_t, 256> cipherOf;
    FixedEntries() {
        plainOf.fill(-1);
        cipherOf.fill(-1);
    }
    std::size_t size() const;
};

// Where two texts that should be one another's encryption disagree with
// themselves or with what is fixed.
struct Disagreement {
    std::uint64_t offset = 0;  // in the plain text
    std::uint8_t plain = 0;
    std::uint8_t cipher = 0;
    // The plain value already tied to cipher, or the cipher value already
    // tied to plain.
    std::uint8_t other = 0;
    bool otherIsPlain = true;
};

// The entries a plain text and its encryption fix, or the first place
// where the pair contradicts itself.
struct PairEntries {
    FixedEntries entries;
    std::optional<Disagreement> contradiction;
};
PairEntries entriesOfPair(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> cipher);

// The first place where more contradicts fixed, if any.
std::optional<Disagreement> conflictWith(const FixedEntries& fixed, const FixedEntries& more);
// Adds more to fixed (which must not conflict).
void mergeInto(FixedEntries& fixed, const FixedEntries& more);

// Well-known beginnings of file types: a DOS program's MZ, a ZIP's PK...
struct FileKind {
    std::string_view name;
    std::string_view what;
    std::string_view beginning;
};
std::span<const FileKind> fileKinds();
const FileKind* findFileKind(std::string_view name);

struct SearchOptions {
    std::uint64_t seed = 1;
    // Off: the frequency ranking alone.
    bool climb = true;
    // Rounds of kicking the best table by a few random swaps and climbing
    // again; 0 is a single climb.
    int bigramRounds = 400;
    // Then the same with trigram scores.
    bool trigrams = true;
    int trigramRounds = 60;
    // Then the same once more with a reward for the words of the
    // statistics' samples, swapping only letters among themselves.
    bool words = true;
    int wordRounds = 30;
    // Seconds of search at most; then the best so far.
    std::optional<double> timeLimit;
    // Called now and then with the share of the search done.
    std::function<void(double)> progress;
    // Asked now and then; true ends the search with the best so far.
    std::function<bool()> stop;
};

enum class EntrySource : std::uint8_t {
    proven,    // fixed by a known original or file beginning
    inferred,  // from the statistics
    unseen,    // the value never occurs in the files; any choice decrypts them alike
};

struct RecoveredTable {
    // For each encrypted value, its plain value; and the reverse, which is
    // the table file's content.
    std::array<std::uint8_t, 256> plainOf{};
    std::array<std::uint8_t, 256> cipherOf{};
    std::array<EntrySource, 256> sourceOf{};
    // For an inferred entry: how much less likely (in bits) the files'
    // decryption becomes when the entry trades places with its best
    // alternative. Near 0 is a guess.
    std::array<double, 256> marginBits{};
    std::uint64_t inferredBytes = 0;  // the files' bytes that rest on inferred entries
    bool cutShort = false;            // by the time limit or a stop
};

// The most likely table under model, every fixed entry held.
RecoveredTable recoverTable(const CipherCounts& counts, const NgramModel& model, const FixedEntries& fixed,
                            const SearchOptions& options);

}  // namespace kova
