// SPDX-License-Identifier: Apache-2.0
#include "recovery/table_recovery.h"

#include <algorithm>
#include <chrono>  // IWYU pragma: keep (iwyu takes it for a part of another header)
#include <limits>
#include <map>
#include <random>

namespace kova {

CipherCounts::CipherCounts() : pairs_(65536, 0) {}

void CipherCounts::add(std::span<const std::uint8_t> bytes) {
    // Triples only from the sample: that many bytes settle their
    // statistics, and the map stays small whatever the files' size.
    std::size_t tripleRoom = sampleLimit - std::min<std::uint64_t>(sampleLimit, total_);
    for (const std::uint8_t b : bytes) {
        ++single_[b];
        if (before_ >= 0) ++pairs_[static_cast<unsigned>(before_) * 256u + b];
        const bool inSample = tripleRoom > 0;
        if (inSample) --tripleRoom;
        if (beforeThat_ >= 0 && inSample)
            ++triples_[static_cast<std::uint32_t>(beforeThat_) << 16 |
                       static_cast<std::uint32_t>(before_) << 8 | b];
        beforeThat_ = before_;
        before_ = b;
    }
    total_ += bytes.size();
    const std::size_t room = sampleLimit - std::min(sampleLimit, sample_.size());
    sample_.insert(sample_.end(), bytes.begin(),
                   bytes.begin() + static_cast<long>(std::min(room, bytes.size())));
}

void CipherCounts::endFile() {
    before_ = beforeThat_ = -1;
    if (sample_.size() != sampleStarts_.back()) sampleStarts_.push_back(sample_.size());
}

std::size_t FixedEntries::size() const {
    return static_cast<std::size_t>(
        std::count_if(plainOf.begin(), plainOf.end(), [](auto p) { return p >= 0; }));
}

namespace {

// Ties cipher to plain in entries, or says which tie stands in the way.
std::optional<Disagreement> tie(FixedEntries& entries, std::uint8_t plain, std::uint8_t cipher,
                                std::uint64_t offset) {
    if (entries.plainOf[cipher] >= 0 && entries.plainOf[cipher] != plain)
        return Disagreement{offset, plain, cipher, static_cast<std::uint8_t>(entries.plainOf[cipher]), true};
    if (entries.cipherOf[plain] >= 0 && entries.cipherOf[plain] != cipher)
        return Disagreement{offset, plain, cipher, static_cast<std::uint8_t>(entries.cipherOf[plain]), false};
    entries.plainOf[cipher] = plain;
    entries.cipherOf[plain] = cipher;
    return std::nullopt;
}

}  // namespace

PairEntries entriesOfPair(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> cipher) {
    PairEntries result;
    const std::size_t n = std::min(plain.size(), cipher.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto clash = tie(result.entries, plain[i], cipher[i], i)) {
            result.contradiction = clash;
            return result;
        }
    }
    return result;
}

std::optional<Disagreement> conflictWith(const FixedEntries& fixed, const FixedEntries& more) {
    FixedEntries trial = fixed;
    for (int c = 0; c < 256; ++c) {
        if (more.plainOf[c] < 0) continue;
        if (auto clash =
                tie(trial, static_cast<std::uint8_t>(more.plainOf[c]), static_cast<std::uint8_t>(c), 0))
            return clash;
    }
    return std::nullopt;
}

void mergeInto(FixedEntries& fixed, const FixedEntries& more) {
    for (int c = 0; c < 256; ++c) {
        if (more.plainOf[c] < 0) continue;
        fixed.plainOf[c] = more.plainOf[c];
        fixed.cipherOf[more.plainOf[c]] = static_cast<std::int16_t>(c);
    }
}

namespace {

using namespace std::string_view_literals;

constexpr FileKind kinds[] = {
    {"exe", "a DOS or Windows program", "MZ"sv},
    {"zip", "a ZIP archive", "PK\x03\x04"sv},
    {"gif", "a GIF picture", "GIF8"sv},
    {"png", "a PNG picture", "\x89PNG\r\n\x1a\n"sv},
    {"bmp", "a BMP picture", "BM"sv},
    {"pdf", "a PDF document", "%PDF-"sv},
    {"gz", "a gzip file", "\x1f\x8b\x08"sv},
    {"rar", "a RAR archive", "Rar!\x1a\x07"sv},
    {"arj", "an ARJ archive", "\x60\xea"sv},
    {"wav", "a WAV sound", "RIFF"sv},
    {"elf", "a Unix program",
     "\x7f"
     "ELF"sv},
};

}  // namespace

std::span<const FileKind> fileKinds() { return kinds; }

const FileKind* findFileKind(std::string_view name) {
    for (const auto& kind : kinds)
        if (kind.name == name) return &kind;
    return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// The search's state: a full permutation, cipher value to plain value,
// scored from the count matrices so that a swap costs the same to rescore
// whatever the files' size.
class Search {
public:
    Search(const CipherCounts& counts, const NgramModel& model, const FixedEntries& fixed,
           const SearchOptions& options)
        : model_(model), options_(options), rng_(options.seed), started_(Clock::now()) {
        pairs_.assign(65536, 0);
        pairsT_.assign(65536, 0);
        int rarest = 0;
        for (int p = 0; p < 256; ++p)
            rarest = std::max(rarest, model.unigramCost(static_cast<std::uint8_t>(p)));
        for (int c = 0; c < 256; ++c) {
            const auto b = static_cast<std::uint8_t>(c);
            // A value the statistics never saw is as likely as any other
            // such; trying them all would only cost time.
            likelyPlain_[c] = model.unigramCost(b) < rarest || rarest == 0;
            occurs_[c] = counts.count(b) > 0;
            if (counts.count(b) > 0) occurring_.push_back(b);
            if (fixed.plainOf[c] < 0) {
                free_.push_back(b);
                if (counts.count(b) > 0) freeOccurring_.push_back(b);
            }
        }
        for (const auto a : occurring_)
            for (const auto b : occurring_) {
                pairs_[a * 256 + b] = static_cast<std::int64_t>(counts.pairCount(a, b));
                pairsT_[b * 256 + a] = pairs_[a * 256 + b];
            }
        const auto costs = model.bigramCosts();
        cost_.assign(costs.begin(), costs.end());
        costT_.resize(65536);
        for (int p = 0; p < 256; ++p)
            for (int q = 0; q < 256; ++q) costT_[q * 256 + p] = cost_[p * 256 + q];

        for (const auto& [key, n] : counts.triples())
            triples_.push_back({static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                                static_cast<std::uint8_t>(key), static_cast<std::int64_t>(n)});
        // The map's order is not the same everywhere; the search must be.
        // The commonest trigrams carry the score; the rest would only make
        // every swap of a large set slow.
        std::sort(triples_.begin(), triples_.end(), [](const Triple& l, const Triple& r) {
            return std::tie(r.n, l.a, l.b, l.c) < std::tie(l.n, r.a, r.b, r.c);
        });
        if (triples_.size() > triplesKept) triples_.resize(triplesKept);
        // Many distinct values make each climb slower, and their many
        // bytes make the optimum plainer: fewer rounds do.
        const double share =
            std::min(1.0, 6400.0 / static_cast<double>(occurring_.size() * occurring_.size()));
        bigramRounds_ = static_cast<int>(options_.bigramRounds * share);
        trigramRounds_ = static_cast<int>(options_.trigramRounds * share);
        wordRounds_ = static_cast<int>(options_.wordRounds * share);
        startingRanking(counts, fixed);
    }

    void run(const CipherCounts& counts) {
        if (!options_.climb || freeOccurring_.empty()) return;
        std::int64_t score = bigramScore(plainOf_);
        climbBigrams(plainOf_, score);
        const double totalRounds =
            bigramRounds_ + (options_.trigrams ? trigramRounds_ : 0) + (options_.words ? wordRounds_ : 0) + 1;
        totalRounds_ = totalRounds;
        auto best = plainOf_;
        std::int64_t bestScore = score;
        for (int round = 0; round < bigramRounds_ && !ending(); ++round) {
            auto trial = best;
            kick(trial);
            std::int64_t trialScore = bigramScore(trial);
            climbBigrams(trial, trialScore);
            if (trialScore < bestScore) {
                best = trial;
                bestScore = trialScore;
            }
            if (options_.progress && round % 16 == 0) options_.progress(round / totalRounds);
        }
        plainOf_ = best;
        if (!options_.trigrams || ending()) return;

        buildTripleIndex();
        setTripleCosts(plainOf_);
        std::int64_t tripleScore = totalTripleCost();
        climbTriples(tripleScore);
        best = plainOf_;
        bestScore = tripleScore;
        for (int round = 0; round < trigramRounds_ && !ending(); ++round) {
            kick(plainOf_);
            setTripleCosts(plainOf_);
            std::int64_t trialScore = totalTripleCost();
            climbTriples(trialScore);
            if (trialScore < bestScore) {
                best = plainOf_;
                bestScore = trialScore;
            } else {
                plainOf_ = best;
            }
            if (options_.progress) options_.progress((bigramRounds_ + round) / totalRounds);
        }
        plainOf_ = best;
        setTripleCosts(plainOf_);
        if (options_.words && model_.wordsKept() > 0 && !ending()) wordSearch(counts);
    }

    RecoveredTable result(const CipherCounts& counts, const FixedEntries& fixed) {
        RecoveredTable table;
        table.plainOf = plainOf_;
        for (int c = 0; c < 256; ++c) table.cipherOf[plainOf_[c]] = static_cast<std::uint8_t>(c);
        const bool scoredByTriples = !tripleIndex_.empty();
        const bool forced = free_.size() <= 1;
        for (int c = 0; c < 256; ++c) {
            const auto x = static_cast<std::uint8_t>(c);
            if (fixed.plainOf[c] >= 0 || (forced && counts.count(x) > 0)) {
                table.sourceOf[c] = EntrySource::proven;
                continue;
            }
            if (counts.count(x) == 0) {
                table.sourceOf[c] = EntrySource::unseen;
                continue;
            }
            table.sourceOf[c] = EntrySource::inferred;
            table.inferredBytes += counts.count(x);
            std::int64_t margin = std::numeric_limits<std::int64_t>::max();
            for (const auto y : free_) {
                if (y == x) continue;
                std::int64_t delta = scoredByTriples ? tripleDelta(x, y) : bigramDelta(plainOf_, x, y);
                if (!words_.empty() && lettersSwap(x, y)) delta += wordDelta(x, y);
                margin = std::min(margin, delta);
            }
            // A swap that would score better was beyond the search's candidates;
            // the entry is then no more than a guess.
            table.marginBits[c] = static_cast<double>(std::max<std::int64_t>(margin, 0)) / costUnitsPerBit;
        }
        table.cutShort = cutShort_;
        return table;
    }

private:
    struct Triple {
        std::uint8_t a, b, c;
        std::int64_t n;
    };
    using Permutation = std::array<std::uint8_t, 256>;

    // The most frequent encrypted value is the most frequent plain one, and
    // so on down.
    void startingRanking(const CipherCounts& counts, const FixedEntries& fixed) {
        std::vector<std::uint8_t> plains;
        for (int p = 0; p < 256; ++p)
            if (fixed.cipherOf[p] < 0) plains.push_back(static_cast<std::uint8_t>(p));
        std::stable_sort(plains.begin(), plains.end(),
                         [&](auto l, auto r) { return model_.unigramCost(l) < model_.unigramCost(r); });
        std::vector<std::uint8_t> ciphers = free_;
        std::stable_sort(ciphers.begin(), ciphers.end(),
                         [&](auto l, auto r) { return counts.count(l) > counts.count(r); });
        for (int c = 0; c < 256; ++c)
            if (fixed.plainOf[c] >= 0) plainOf_[c] = static_cast<std::uint8_t>(fixed.plainOf[c]);
        for (std::size_t k = 0; k < ciphers.size(); ++k) plainOf_[ciphers[k]] = plains[k];
    }

    bool ending() {
        if (cutShort_) return true;
        if (options_.stop && options_.stop()) cutShort_ = true;
        if (options_.timeLimit &&
            std::chrono::duration<double>(Clock::now() - started_).count() > *options_.timeLimit)
            cutShort_ = true;
        return cutShort_;
    }

    std::int64_t bigramScore(const Permutation& d) const {
        std::int64_t score = 0;
        for (const auto a : occurring_)
            for (const auto b : occurring_) score += pairs_[a * 256 + b] * cost_[d[a] * 256 + d[b]];
        return score;
    }

    // The change of score if x and y traded plain values.
    std::int64_t bigramDelta(const Permutation& d, std::uint8_t x, std::uint8_t y) const {
        const int px = d[x];
        const int py = d[y];
        const std::int64_t* rowX = &pairs_[x * 256];
        const std::int64_t* rowY = &pairs_[y * 256];
        const std::int64_t* colX = &pairsT_[x * 256];
        const std::int64_t* colY = &pairsT_[y * 256];
        const int* fromX = &cost_[px * 256];
        const int* fromY = &cost_[py * 256];
        const int* toX = &costT_[px * 256];
        const int* toY = &costT_[py * 256];
        std::int64_t delta = 0;
        for (const auto b : occurring_) {
            if (b == x || b == y) continue;
            const int db = d[b];
            delta +=
                (rowX[b] - rowY[b]) * (fromY[db] - fromX[db]) + (colX[b] - colY[b]) * (toY[db] - toX[db]);
        }
        const auto c = [&](int p, int q) { return std::int64_t{cost_[p * 256 + q]}; };
        delta += rowX[x] * (c(py, py) - c(px, px)) + rowX[y] * (c(py, px) - c(px, py)) +
                 rowY[x] * (c(px, py) - c(py, px)) + rowY[y] * (c(px, px) - c(py, py));
        return delta;
    }

    void climbBigrams(Permutation& d, std::int64_t& score) {
        for (bool better = true; better && !ending();) {
            better = false;
            for (const auto x : freeOccurring_) {
                for (const auto y : free_) {
                    if (y == x || (!occurs_[y] && !likelyPlain_[d[y]])) continue;
                    const std::int64_t delta = bigramDelta(d, x, y);
                    if (delta < 0) {
                        std::swap(d[x], d[y]);
                        score += delta;
                        better = true;
                    }
                }
            }
        }
    }

    // A few random swaps, to leave a local optimum.
    void kick(Permutation& d) {
        const int swaps = 2 + static_cast<int>(rng_() % 5);
        for (int k = 0; k < swaps; ++k) {
            const auto x = freeOccurring_[rng_() % freeOccurring_.size()];
            const auto y = free_[rng_() % free_.size()];
            std::swap(d[x], d[y]);
        }
    }

    void buildTripleIndex() {
        tripleIndex_.assign(256, {});
        for (std::size_t e = 0; e < triples_.size(); ++e) {
            const Triple& t = triples_[e];
            const auto i = static_cast<std::uint32_t>(e);
            tripleIndex_[t.a].push_back(i);
            if (t.b != t.a) tripleIndex_[t.b].push_back(i);
            if (t.c != t.a && t.c != t.b) tripleIndex_[t.c].push_back(i);
        }
        tripleCost_.assign(triples_.size(), 0);
    }

    void setTripleCosts(const Permutation& d) {
        for (std::size_t e = 0; e < triples_.size(); ++e) {
            const Triple& t = triples_[e];
            tripleCost_[e] = model_.trigramCost(d[t.a], d[t.b], d[t.c]);
        }
    }

    std::int64_t totalTripleCost() const {
        std::int64_t total = 0;
        for (std::size_t e = 0; e < triples_.size(); ++e) total += triples_[e].n * tripleCost_[e];
        return total;
    }

    std::int64_t tripleDelta(std::uint8_t x, std::uint8_t y) const {
        const Permutation& d = plainOf_;
        const auto m = [&](std::uint8_t v) { return v == x ? d[y] : v == y ? d[x] : d[v]; };
        std::int64_t delta = 0;
        for (const auto e : tripleIndex_[x]) {
            const Triple& t = triples_[e];
            delta += t.n * (model_.trigramCost(m(t.a), m(t.b), m(t.c)) - tripleCost_[e]);
        }
        for (const auto e : tripleIndex_[y]) {
            const Triple& t = triples_[e];
            if (t.a == x || t.b == x || t.c == x) continue;
            delta += t.n * (model_.trigramCost(m(t.a), m(t.b), m(t.c)) - tripleCost_[e]);
        }
        return delta;
    }

    void swapTriples(std::uint8_t x, std::uint8_t y) {
        std::swap(plainOf_[x], plainOf_[y]);
        const Permutation& d = plainOf_;
        for (const auto v : {x, y})
            for (const auto e : tripleIndex_[v]) {
                const Triple& t = triples_[e];
                tripleCost_[e] = model_.trigramCost(d[t.a], d[t.b], d[t.c]);
            }
    }

    void climbTriples(std::int64_t& score) {
        constexpr std::size_t tripleCandidates = 12;
        std::vector<std::pair<std::int64_t, std::uint8_t>> candidates;
        for (bool better = true; better && !ending();) {
            better = false;
            for (const auto x : freeOccurring_) {
                // Only the swaps that the pair scores like best are worth
                // the trigram scores' longer sums.
                candidates.clear();
                for (const auto y : free_) {
                    if (y == x || (!occurs_[y] && !likelyPlain_[plainOf_[y]])) continue;
                    candidates.emplace_back(bigramDelta(plainOf_, x, y), y);
                }
                const std::size_t kept = std::min<std::size_t>(candidates.size(), tripleCandidates);
                std::partial_sort(candidates.begin(), candidates.begin() + static_cast<long>(kept),
                                  candidates.end());
                for (std::size_t k = 0; k < kept; ++k) {
                    const auto y = candidates[k].second;
                    const std::int64_t delta = tripleDelta(x, y);
                    if (delta < 0) {
                        swapTriples(x, y);
                        score += delta;
                        better = true;
                        break;
                    }
                }
            }
        }
    }

    struct CipherWord {
        std::vector<std::uint8_t> bytes;
        std::int64_t n;
        bool known;
    };

    bool decodesAsWord(const CipherWord& word, std::uint8_t x, std::uint8_t y) const {
        const Permutation& d = plainOf_;
        std::array<std::uint8_t, 32> letters{};
        for (std::size_t i = 0; i < word.bytes.size(); ++i) {
            const auto v = word.bytes[i];
            letters[i] = v == x ? d[y] : v == y ? d[x] : d[v];
        }
        return model_.isWord(std::span(letters.data(), word.bytes.size()));
    }

    // Whether swapping x and y keeps every letter a letter, so that the
    // words stay where they are.
    bool lettersSwap(std::uint8_t x, std::uint8_t y) const {
        return isLetter(plainOf_[x]) && isLetter(plainOf_[y]) && occurs_[x] &&
               (occurs_[y] || likelyPlain_[plainOf_[y]]);
    }

    void findWords(const CipherCounts& counts) {
        const auto sample = counts.sample();
        const auto& starts = counts.sampleStarts();
        std::map<std::vector<std::uint8_t>, std::int64_t> found;
        std::size_t nextFile = 1;
        std::vector<std::uint8_t> word;
        for (std::size_t i = 0; i <= sample.size(); ++i) {
            const bool boundary = nextFile < starts.size() && starts[nextFile] == i;
            if (boundary) ++nextFile;
            if (i < sample.size() && !boundary && isLetter(plainOf_[sample[i]])) {
                word.push_back(sample[i]);
                continue;
            }
            if (word.size() >= 2 && word.size() <= 24) ++found[word];
            word.clear();
            if (i < sample.size() && isLetter(plainOf_[sample[i]])) word.push_back(sample[i]);
        }
        std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> common;
        for (auto& [bytes, n] : found) common.emplace_back(-n, bytes);
        std::sort(common.begin(), common.end());
        if (common.size() > wordsKept) common.resize(wordsKept);
        wordIndex_.assign(256, {});
        for (const auto& [minus, bytes] : common) {
            const std::int64_t n = -minus;
            const auto i = static_cast<std::uint32_t>(words_.size());
            words_.push_back({bytes, n, false});
            words_.back().known = decodesAsWord(words_.back(), 0, 0);
            std::array<bool, 256> listed{};
            for (const auto b : bytes) {
                if (listed[b]) continue;
                listed[b] = true;
                wordIndex_[b].push_back(i);
            }
        }
    }

    // Each letter of a known word is worth this many units.
    static constexpr std::int64_t wordUnits = 12;

    std::int64_t wordDelta(std::uint8_t x, std::uint8_t y) const {
        std::int64_t delta = 0;
        auto add = [&](const CipherWord& w) {
            const bool known = decodesAsWord(w, x, y);
            if (known != w.known)
                delta += (known ? -1 : 1) * w.n * static_cast<std::int64_t>(w.bytes.size()) * wordUnits;
        };
        for (const auto i : wordIndex_[x]) add(words_[i]);
        for (const auto i : wordIndex_[y]) {
            const auto& w = words_[i];
            if (std::find(w.bytes.begin(), w.bytes.end(), x) == w.bytes.end()) add(w);
        }
        return delta;
    }

    void setWordsKnown() {
        for (auto& w : words_) w.known = decodesAsWord(w, 0, 0);
    }

    std::int64_t totalWordCost() const {
        std::int64_t total = 0;
        for (const auto& w : words_)
            if (!w.known) total += w.n * static_cast<std::int64_t>(w.bytes.size()) * wordUnits;
        return total;
    }

    // Tries x's letter swaps in the order of their bigram gain and makes the
    // first that lowers the score in full; whether one did.
    bool swapLetter(std::uint8_t x, std::int64_t& score,
                    std::vector<std::pair<std::int64_t, std::uint8_t>>& candidates) {
        constexpr std::size_t wordCandidates = 12;
        candidates.clear();
        for (const auto y : free_)
            if (y != x && lettersSwap(x, y)) candidates.emplace_back(bigramDelta(plainOf_, x, y), y);
        const std::size_t kept = std::min<std::size_t>(candidates.size(), wordCandidates);
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<long>(kept), candidates.end());
        for (std::size_t k = 0; k < kept; ++k) {
            const auto y = candidates[k].second;
            const std::int64_t delta = tripleDelta(x, y) + wordDelta(x, y);
            if (delta < 0) {
                swapTriples(x, y);
                for (const auto v : {x, y})
                    for (const auto i : wordIndex_[v]) words_[i].known = decodesAsWord(words_[i], 0, 0);
                score += delta;
                return true;
            }
        }
        return false;
    }

    void climbWords(std::int64_t& score) {
        std::vector<std::pair<std::int64_t, std::uint8_t>> candidates;
        for (bool better = true; better && !ending();) {
            better = false;
            for (const auto x : freeOccurring_) {
                if (!isLetter(plainOf_[x])) continue;
                if (swapLetter(x, score, candidates)) better = true;
            }
        }
    }

    void wordSearch(const CipherCounts& counts) {
        findWords(counts);
        if (words_.empty()) return;
        std::vector<std::uint8_t> letters;
        for (const auto x : freeOccurring_)
            if (isLetter(plainOf_[x])) letters.push_back(x);
        if (letters.size() < 2) return;
        std::int64_t score = totalTripleCost() + totalWordCost();
        climbWords(score);
        auto best = plainOf_;
        std::int64_t bestScore = score;
        for (int round = 0; round < wordRounds_ && !ending(); ++round) {
            const int swaps = 2 + static_cast<int>(rng_() % 3);
            for (int k = 0; k < swaps; ++k) {
                const auto x = letters[rng_() % letters.size()];
                const auto y = letters[rng_() % letters.size()];
                std::swap(plainOf_[x], plainOf_[y]);
            }
            setTripleCosts(plainOf_);
            setWordsKnown();
            std::int64_t trial = totalTripleCost() + totalWordCost();
            climbWords(trial);
            if (trial < bestScore) {
                best = plainOf_;
                bestScore = trial;
            } else {
                plainOf_ = best;
            }
            if (options_.progress) options_.progress((bigramRounds_ + trigramRounds_ + round) / totalRounds_);
        }
        plainOf_ = best;
        setTripleCosts(plainOf_);
        setWordsKnown();
    }

    const NgramModel& model_;
    const SearchOptions& options_;
    double totalRounds_ = 1;
    int bigramRounds_ = 0;
    int trigramRounds_ = 0;
    int wordRounds_ = 0;
    static constexpr std::size_t triplesKept = 16000;
    static constexpr std::size_t wordsKept = 2500;
    std::vector<CipherWord> words_;
    std::vector<std::vector<std::uint32_t>> wordIndex_;
    std::mt19937_64 rng_;
    Clock::time_point started_;
    bool cutShort_ = false;
    std::array<bool, 256> likelyPlain_{};
    std::array<bool, 256> occurs_{};
    std::vector<std::uint8_t> occurring_;
    std::vector<std::uint8_t> free_;
    std::vector<std::uint8_t> freeOccurring_;
    std::vector<std::int64_t> pairs_;
    std::vector<std::int64_t> pairsT_;
    std::vector<int> cost_;
    std::vector<int> costT_;
    std::vector<Triple> triples_;
    std::vector<std::vector<std::uint32_t>> tripleIndex_;
    std::vector<int> tripleCost_;
    Permutation plainOf_{};
};

}  // namespace

RecoveredTable recoverTable(const CipherCounts& counts, const NgramModel& model, const FixedEntries& fixed,
                            const SearchOptions& options) {
    Search search(counts, model, fixed, options);
    search.run(counts);
    return search.result(counts, fixed);
}

}  // namespace kova
