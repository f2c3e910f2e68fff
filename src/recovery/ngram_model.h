// SPDX-License-Identifier: Apache-2.0
// Byte n-gram statistics of a kind of plaintext, as costs: how surprising
// each byte is after the one or two before it. The table recovery scores a
// candidate decryption by the sum of these costs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace kova {

// Costs are -log2 of a probability in eighths of a bit, capped at 255, so
// that a score sums small integers.
inline constexpr int costUnitsPerBit = 8;
// The cost of an event of this probability: -log2 of it in eighths of a
// bit, rounded halves up, from 0 (p above 2^-1/16, or not a number) to 255.
std::uint8_t costOf(double probability);

// Letters as words are made of: a to z, A to Z and the letters of code page
// 437.
bool isLetter(std::uint8_t b);
// The small letter of a capital, else b.
std::uint8_t smallLetter(std::uint8_t b);
// The hash of a run of letters, capitals as small letters.
std::uint64_t wordHash(std::span<const std::uint8_t> letters);

class NgramModel {
public:
    NgramModel();
    // The cost of byte b at the start of nothing (a rough frequency).
    int unigramCost(std::uint8_t b) const { return unigram_[b]; }
    // The cost of b after a.
    int bigramCost(std::uint8_t a, std::uint8_t b) const { return bigram_[a * 256u + b]; }
    // The cost of c after a and b: learnt where the three were seen,
    // otherwise the bigram cost of c after b plus a penalty for the
    // context a b.
    int trigramCost(std::uint8_t a, std::uint8_t b, std::uint8_t c) const;
    std::span<const std::uint8_t> bigramCosts() const { return bigram_; }
    std::size_t trigramsKept() const { return trigramCount_; }
    // Whether the letters are a word seen in training, capitals and small
    // letters alike.
    bool isWord(std::span<const std::uint8_t> letters) const;
    std::size_t wordsKept() const { return words_.size(); }

    // A byte string that modelFromBytes reads back to the same model.
    std::vector<std::uint8_t> bytes() const;

private:
    friend NgramModel trainModel(const std::vector<std::span<const std::uint8_t>>&, std::uint32_t);
    friend std::optional<NgramModel> modelFromBytes(std::span<const std::uint8_t>);
    void putTrigram(std::uint32_t key, std::uint8_t cost);

    std::array<std::uint8_t, 256> unigram_{};
    std::vector<std::uint8_t> bigram_;   // 256 x 256
    std::vector<std::uint8_t> backoff_;  // 256 x 256, by context a b
    // Open addressing: key a<<16 | b<<8 | c, plus one so that 0 is empty.
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint8_t> costs_;
    std::uint32_t mask_ = 0;
    std::size_t trigramCount_ = 0;
    std::vector<std::string> wordList_;
    std::unordered_set<std::uint64_t> words_;  // hashes of wordList_
};

// Learns the statistics of samples (each a separate text: no n-gram runs
// across two), and the words seen at least three times. Trigrams seen fewer
// than minTrigramCount times are left to the back-off, which keeps a
// shipped model small. Unseen pairs take the
// behaviour of their classes of byte (letters, capitals, digits, blanks,
// line ends, punctuation, ...), so a sample without an accented letter or a
// CR still says something about them.
NgramModel trainModel(const std::vector<std::span<const std::uint8_t>>& samples,
                      std::uint32_t minTrigramCount = 1);

// Reads the form bytes() writes; nothing for a damaged one.
std::optional<NgramModel> modelFromBytes(std::span<const std::uint8_t> bytes);

// The built-in statistics of English text in ASCII and code page 437, with
// LF and CR LF line ends.
const NgramModel& defaultModel();

}  // namespace kova
