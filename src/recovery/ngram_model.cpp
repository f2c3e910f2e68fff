// SPDX-License-Identifier: Apache-2.0
#include "recovery/ngram_model.h"

#include <algorithm>
#include <unordered_map>

namespace kova {

extern const std::uint8_t defaultModelData[];
extern const std::size_t defaultModelSize;

namespace {

constexpr std::uint8_t magic[] = {'K', 'N', 'G', 'M', 2};
constexpr std::size_t longestWord = 24;

// Classes of byte in code page 437, for what a sample never showed.
enum ByteClass : int {
    lowerClass,
    upperClass,
    digitClass,
    blankClass,
    tabClass,
    crClass,
    lfClass,
    stopClass,   // . , ; : ! ?
    punctClass,  // other printable ASCII
    controlClass,
    highClass,  // box drawing, Greek, signs
};
constexpr int classCount = highClass + 1;

int classOf(std::uint8_t b) {
    if (b >= 'a' && b <= 'z') return lowerClass;
    if (b >= 'A' && b <= 'Z') return upperClass;
    if (b >= '0' && b <= '9') return digitClass;
    switch (b) {
        case ' ':
            return blankClass;
        case '\t':
            return tabClass;
        case '\r':
            return crClass;
        case '\n':
            return lfClass;
        case '.':
        case ',':
        case ';':
        case ':':
        case '!':
        case '?':
            return stopClass;
        default:
            break;
    }
    if (b < 0x20 || b == 0x7f) return controlClass;
    if (b < 0x7f) return punctClass;
    // The accented capitals of code page 437, then its small letters.
    if (b == 0x80 || b == 0x8e || b == 0x8f || b == 0x90 || b == 0x92 || b == 0x99 || b == 0x9a || b == 0xa5)
        return upperClass;
    if ((b >= 0x81 && b <= 0x98) || (b >= 0xa0 && b <= 0xa4) || b == 0xe1) return lowerClass;
    return highClass;
}

std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask) { return (key * 0x9e3779b1u >> 8) & mask; }

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::uint8_t costOf(double probability) {
    // The cost is at least k + 1 exactly where p <= 2^(-(k + 1/2) / 8),
    // which is steps[k % 8] halved k / 8 times. Counting those bounds needs
    // no logarithm, so kova needs nothing from libm, whose loading alone
    // costs a small run a twentieth of its time. steps[j] is the nearest
    // double to 2^(-(2j + 1) / 16); halving is exact.
    static constexpr double steps[8] = {0x1.ea4afa2a490dap-1, 0x1.c199bdd85529cp-1, 0x1.9c49182a3f090p-1,
                                        0x1.7a11473eb0187p-1, 0x1.5ab07dd485429p-1, 0x1.3dea64c123422p-1,
                                        0x1.2387a6e756238p-1, 0x1.0b5586cf9890fp-1};
    static_assert(costUnitsPerBit == 8);
    int cost = 0;
    double scaled = probability;  // p doubled once for every whole bit counted
    while (cost < 248 && scaled <= steps[7]) {
        scaled *= 2;
        cost += 8;
    }
    for (int j = 0; j < 8 && cost < 255 && scaled <= steps[j]; ++j) ++cost;
    return static_cast<std::uint8_t>(cost);
}

bool isLetter(std::uint8_t b) {
    const int k = classOf(b);
    return k == lowerClass || k == upperClass;
}

std::uint8_t smallLetter(std::uint8_t b) {
    if (b >= 'A' && b <= 'Z') return static_cast<std::uint8_t>(b - 'A' + 'a');
    // Code page 437's accented capitals and their small letters.
    switch (b) {
        case 0x80:
            return 0x87;
        case 0x8e:
            return 0x84;
        case 0x8f:
            return 0x86;
        case 0x90:
            return 0x82;
        case 0x92:
            return 0x91;
        case 0x99:
            return 0x94;
        case 0x9a:
            return 0x81;
        case 0xa5:
            return 0xa4;
        default:
            return b;
    }
}

std::uint64_t wordHash(std::span<const std::uint8_t> letters) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const auto b : letters) hash = (hash ^ smallLetter(b)) * 0x100000001b3u;
    return hash;
}

bool NgramModel::isWord(std::span<const std::uint8_t> letters) const {
    return words_.count(wordHash(letters)) > 0;
}

NgramModel::NgramModel() : bigram_(65536, 255), backoff_(65536, 0) { unigram_.fill(255); }

void NgramModel::putTrigram(std::uint32_t key, std::uint8_t cost) {
    std::uint32_t slot = slotOf(key, mask_);
    while (keys_[slot] != 0) slot = (slot + 1) & mask_;
    keys_[slot] = key + 1;
    costs_[slot] = cost;
    ++trigramCount_;
}

int NgramModel::trigramCost(std::uint8_t a, std::uint8_t b, std::uint8_t c) const {
    if (!keys_.empty()) {
        const std::uint32_t key = (std::uint32_t{a} << 16 | std::uint32_t{b} << 8 | c);
        for (std::uint32_t slot = slotOf(key, mask_);; slot = (slot + 1) & mask_) {
            if (keys_[slot] == key + 1) return costs_[slot];
            if (keys_[slot] == 0) break;
        }
    }
    return backoff_[a * 256u + b] + bigram_[b * 256u + c];
}

std::vector<std::uint8_t> NgramModel::bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(sizeof magic + unigram_.size() + bigram_.size() + 8 + 4 * trigramCount_);
    for (const auto b : magic) out.push_back(b);
    for (const auto b : unigram_) out.push_back(b);
    for (const auto b : bigram_) out.push_back(b);
    std::uint32_t contexts = 0;
    for (const auto cost : backoff_) contexts += cost != 0;
    put32(out, contexts);
    for (std::uint32_t ab = 0; ab < 65536; ++ab) {
        if (backoff_[ab] == 0) continue;
        out.push_back(static_cast<std::uint8_t>(ab >> 8));
        out.push_back(static_cast<std::uint8_t>(ab));
        out.push_back(backoff_[ab]);
    }
    std::vector<std::pair<std::uint32_t, std::uint8_t>> trigrams;
    for (std::size_t slot = 0; slot < keys_.size(); ++slot)
        if (keys_[slot] != 0) trigrams.emplace_back(keys_[slot] - 1, costs_[slot]);
    std::sort(trigrams.begin(), trigrams.end());
    put32(out, static_cast<std::uint32_t>(trigrams.size()));
    for (const auto& [key, cost] : trigrams) {
        out.push_back(static_cast<std::uint8_t>(key >> 16));
        out.push_back(static_cast<std::uint8_t>(key >> 8));
        out.push_back(static_cast<std::uint8_t>(key));
        out.push_back(cost);
    }
    put32(out, static_cast<std::uint32_t>(wordList_.size()));
    for (const auto& word : wordList_) {
        out.push_back(static_cast<std::uint8_t>(word.size()));
        out.insert(out.end(), word.begin(), word.end());
    }
    return out;
}

std::optional<NgramModel> modelFromBytes(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    auto take = [&](std::size_t n) -> std::optional<std::span<const std::uint8_t>> {
        if (bytes.size() - at < n) return std::nullopt;
        const auto part = bytes.subspan(at, n);
        at += n;
        return part;
    };
    auto take32 = [&]() -> std::optional<std::uint32_t> {
        const auto part = take(4);
        if (!part) return std::nullopt;
        return std::uint32_t{(*part)[0]} | std::uint32_t{(*part)[1]} << 8 | std::uint32_t{(*part)[2]} << 16 |
               std::uint32_t{(*part)[3]} << 24;
    };
    const auto head = take(sizeof magic);
    if (!head || !std::equal(head->begin(), head->end(), std::begin(magic))) return std::nullopt;
    NgramModel model;
    const auto unigram = take(256);
    const auto bigram = take(65536);
    const auto contexts = take32();
    if (!unigram || !bigram || !contexts) return std::nullopt;
    std::copy(unigram->begin(), unigram->end(), model.unigram_.begin());
    std::copy(bigram->begin(), bigram->end(), model.bigram_.begin());
    for (std::uint32_t k = 0; k < *contexts; ++k) {
        const auto entry = take(3);
        if (!entry) return std::nullopt;
        model.backoff_[(*entry)[0] * 256u + (*entry)[1]] = (*entry)[2];
    }
    const auto count = take32();
    if (!count || *count > (1u << 24) || bytes.size() - at < std::size_t{*count} * 4) return std::nullopt;
    std::uint32_t capacity = 1024;
    while (capacity < *count * 2) capacity *= 2;
    model.keys_.assign(capacity, 0);
    model.costs_.assign(capacity, 0);
    model.mask_ = capacity - 1;
    for (std::uint32_t k = 0; k < *count; ++k) {
        const auto entry = *take(4);
        model.putTrigram(std::uint32_t{entry[0]} << 16 | std::uint32_t{entry[1]} << 8 | entry[2], entry[3]);
    }
    const auto words = take32();
    if (!words) return std::nullopt;
    for (std::uint32_t k = 0; k < *words; ++k) {
        const auto size = take(1);
        const auto letters = size ? take((*size)[0]) : std::nullopt;
        if (!letters) return std::nullopt;
        model.wordList_.emplace_back(letters->begin(), letters->end());
        model.words_.insert(wordHash(*letters));
    }
    if (at != bytes.size()) return std::nullopt;
    return model;
}

namespace {

// What the samples hold: every byte, pair and triple counted, and the
// words of two letters or more.
struct SampleCounts {
    std::vector<double> single = std::vector<double>(256, 0.0);
    std::vector<double> pairs = std::vector<double>(65536, 0.0);
    std::unordered_map<std::uint32_t, std::uint32_t> triples;
    std::unordered_map<std::string, std::uint32_t> wordCounts;
};

void countWords(std::span<const std::uint8_t> sample,
                std::unordered_map<std::string, std::uint32_t>& wordCounts) {
    std::string word;
    for (std::size_t i = 0; i <= sample.size(); ++i) {
        if (i < sample.size() && isLetter(sample[i])) {
            word.push_back(static_cast<char>(smallLetter(sample[i])));
            continue;
        }
        if (word.size() >= 2 && word.size() <= longestWord) ++wordCounts[word];
        word.clear();
    }
}

SampleCounts countSamples(const std::vector<std::span<const std::uint8_t>>& samples) {
    SampleCounts counts;
    for (const auto sample : samples) {
        countWords(sample, counts.wordCounts);
        for (std::size_t i = 0; i < sample.size(); ++i) {
            counts.single[sample[i]] += 1;
            if (i >= 1) counts.pairs[sample[i - 1] * 256u + sample[i]] += 1;
            if (i >= 2)
                ++counts.triples[std::uint32_t{sample[i - 2]} << 16 | std::uint32_t{sample[i - 1]} << 8 |
                                 sample[i]];
        }
    }
    return counts;
}

using ClassMatrix = std::array<std::array<double, classCount>, classCount>;

// The bytes by class: how often each class occurs and how many bytes it has.
struct ClassTotals {
    double total = 0;
    std::array<double, classCount> inClass{};
    std::array<int, classCount> members{};
};

ClassTotals classTotals(const std::vector<double>& single) {
    ClassTotals totals;
    for (int b = 0; b < 256; ++b) {
        totals.total += single[b];
        totals.inClass[classOf(static_cast<std::uint8_t>(b))] += single[b];
        ++totals.members[classOf(static_cast<std::uint8_t>(b))];
    }
    return totals;
}

// Class pairs, with Witten-Bell smoothing towards the class frequencies.
ClassMatrix classTransitions(const std::vector<double>& pairs, const ClassTotals& totals) {
    ClassMatrix classPairs{};
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            classPairs[classOf(static_cast<std::uint8_t>(a))][classOf(static_cast<std::uint8_t>(b))] +=
                pairs[a * 256 + b];
    ClassMatrix classNext{};
    for (int ka = 0; ka < classCount; ++ka) {
        double context = 0;
        double kinds = 0;
        for (int kb = 0; kb < classCount; ++kb) {
            context += classPairs[ka][kb];
            kinds += classPairs[ka][kb] > 0;
        }
        for (int kb = 0; kb < classCount; ++kb) {
            const double prior = (totals.inClass[kb] + 1) / (totals.total + classCount);
            classNext[ka][kb] = kinds == 0 ? prior : (classPairs[ka][kb] + kinds * prior) / (context + kinds);
        }
    }
    return classNext;
}

// The probability of b after a, for every pair: the pairs seen, smoothed
// towards what the classes make likely.
std::vector<double> pairProbabilities(const SampleCounts& counts, const ClassTotals& totals,
                                      const ClassMatrix& classNext) {
    const std::vector<double>& single = counts.single;
    const std::vector<double>& pairs = counts.pairs;
    auto member = [&](int b) {
        const int k = classOf(static_cast<std::uint8_t>(b));
        return (single[b] + 0.5) / (totals.inClass[k] + 0.5 * totals.members[k]);
    };
    std::vector<double> next(65536);
    for (int a = 0; a < 256; ++a) {
        double context = 0;
        double kinds = 0;
        for (int b = 0; b < 256; ++b) {
            context += pairs[a * 256 + b];
            kinds += pairs[a * 256 + b] > 0;
        }
        const int ka = classOf(static_cast<std::uint8_t>(a));
        for (int b = 0; b < 256; ++b) {
            const double prior = classNext[ka][classOf(static_cast<std::uint8_t>(b))] * member(b);
            next[a * 256 + b] = kinds == 0 ? prior : (pairs[a * 256 + b] + kinds * prior) / (context + kinds);
        }
    }
    return next;
}

}  // namespace

NgramModel trainModel(const std::vector<std::span<const std::uint8_t>>& samples,
                      std::uint32_t minTrigramCount) {
    SampleCounts counts = countSamples(samples);
    const ClassTotals totals = classTotals(counts.single);
    const std::vector<double> next =
        pairProbabilities(counts, totals, classTransitions(counts.pairs, totals));

    NgramModel model;
    for (int b = 0; b < 256; ++b) model.unigram_[b] = costOf((counts.single[b] + 0.5) / (totals.total + 128));
    for (std::size_t ab = 0; ab < next.size(); ++ab) model.bigram_[ab] = costOf(next[ab]);

    // Witten-Bell again: each context a b keeps some probability for what
    // followed b elsewhere.
    auto& triples = counts.triples;
    std::vector<double> contexts(65536, 0.0);
    std::vector<double> kinds(65536, 0.0);
    for (const auto& [key, count] : triples) {
        contexts[key >> 8] += count;
        kinds[key >> 8] += 1;
    }
    for (std::uint32_t ab = 0; ab < 65536; ++ab)
        if (kinds[ab] > 0) model.backoff_[ab] = costOf(kinds[ab] / (contexts[ab] + kinds[ab]));
    std::vector<std::uint32_t> kept;
    for (const auto& [key, count] : triples)
        if (count >= minTrigramCount) kept.push_back(key);
    std::sort(kept.begin(), kept.end());
    std::uint32_t capacity = 1024;
    while (capacity < kept.size() * 2) capacity *= 2;
    model.keys_.assign(capacity, 0);
    model.costs_.assign(capacity, 0);
    model.mask_ = capacity - 1;
    for (const auto key : kept) {
        const std::uint32_t ab = key >> 8;
        const double p = (triples[key] + kinds[ab] * next[(key & 0xffff)]) / (contexts[ab] + kinds[ab]);
        model.putTrigram(key, costOf(p));
    }
    for (const auto& [word, count] : counts.wordCounts)
        if (count >= 3) model.wordList_.push_back(word);
    std::sort(model.wordList_.begin(), model.wordList_.end());
    for (const auto& word : model.wordList_)
        model.words_.insert(
            wordHash(std::span(reinterpret_cast<const std::uint8_t*>(word.data()), word.size())));
    return model;
}

const NgramModel& defaultModel() {
    static const NgramModel model = [] {
        auto read = modelFromBytes(std::span(defaultModelData, defaultModelSize));
        return read ? std::move(*read) : NgramModel();
    }();
    return model;
}

}  // namespace kova
