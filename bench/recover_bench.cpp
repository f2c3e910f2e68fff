// SPDX-License-Identifier: Apache-2.0
// Measures the table recovery on texts the built-in statistics never saw:
// each run draws a fresh table and a window of each size from the test
// texts, and every method recovers the same encrypted window. The figures
// are the share of the window's bytes that decrypt right.
//
//   kova_recover_bench --english A,B,.. --baseline-train C,D,.. [--runs N] [--seed S]
//                      [--sizes 2048,5120,20480] [--other-train E --other-test F]
//                      [--large BYTES]
//
// --baseline-train: texts for the plain bigram climb's own statistics.
// --other-*: another language or code page, learnt from the first (50 KB of
// it) and tested on the second. --large: the time of one set of that many
// bytes with the full search.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recovery/ngram_model.h"
#include "recovery/table_recovery.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "recover_bench: cannot read %s\n", file.c_str());
        std::exit(1);
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream stream(list);
    for (std::string part; std::getline(stream, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

Bytes joined(const std::vector<std::string>& files) {
    Bytes all;
    for (const auto& file : files) {
        const Bytes text = readAll(file);
        all.insert(all.end(), text.begin(), text.end());
    }
    return all;
}

// A window of size bytes that starts at a line's start.
Bytes window(const Bytes& text, std::size_t size, std::mt19937_64& rng) {
    if (text.size() <= size) return text;
    std::size_t start = rng() % (text.size() - size);
    while (start > 0 && text[start - 1] != '\n') --start;
    return Bytes(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(start + size));
}

std::array<std::uint8_t, 256> freshTable(std::mt19937_64& rng) {
    std::array<std::uint8_t, 256> table{};
    for (int k = 0; k < 256; ++k) table[k] = static_cast<std::uint8_t>(k);
    std::shuffle(table.begin(), table.end(), rng);
    return table;
}

Bytes encrypted(const Bytes& plain, const std::array<std::uint8_t, 256>& table) {
    Bytes out(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) out[i] = table[plain[i]];
    return out;
}

double shareRight(const Bytes& plain, const Bytes& cipher, const kova::RecoveredTable& found) {
    std::size_t right = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) right += found.plainOf[cipher[i]] == plain[i];
    return plain.empty() ? 1.0 : static_cast<double>(right) / static_cast<double>(plain.size());
}

struct Method {
    std::string name;
    const kova::NgramModel* model;
    kova::SearchOptions options;
};

struct Tally {
    std::vector<double> shares;
    double seconds = 0;
    std::size_t knownWrong = 0;
};

std::string range(const std::vector<double>& shares) {
    if (shares.empty()) return "-";
    const auto [low, high] = std::minmax_element(shares.begin(), shares.end());
    char text[64];
    if (*low == *high)
        std::snprintf(text, sizeof text, "%.2f", 100 * *low);
    else
        std::snprintf(text, sizeof text, "%.2f-%.2f", 100 * *low, 100 * *high);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts{{"--runs", "5"}, {"--seed", "1"}, {"--sizes", "2048,5120,20480"}};
    for (int k = 1; k + 1 < argc; k += 2) opts[argv[k]] = argv[k + 1];
    if (!opts.count("--english") || !opts.count("--baseline-train")) {
        std::fprintf(stderr, "usage: kova_recover_bench --english A,B --baseline-train C,D [--runs N] ...\n");
        return 2;
    }
    const int runs = std::stoi(opts["--runs"]);
    std::mt19937_64 rng(std::stoull(opts["--seed"]));
    const Bytes english = joined(split(opts["--english"]));
    std::vector<Bytes> baselineTexts;
    for (const auto& file : split(opts["--baseline-train"])) baselineTexts.push_back(readAll(file));
    const kova::NgramModel baselineModel = kova::trainModel(
        std::vector<std::span<const std::uint8_t>>(baselineTexts.begin(), baselineTexts.end()));
    const kova::NgramModel& builtIn = kova::defaultModel();

    kova::SearchOptions ranking;
    ranking.climb = false;
    kova::SearchOptions plain;
    plain.bigramRounds = 0;
    plain.trigrams = false;
    kova::SearchOptions kicked;
    kicked.trigrams = false;
    kova::SearchOptions trigrams;
    trigrams.words = false;
    kova::SearchOptions full;
    if (opts.count("--bigram-rounds")) full.bigramRounds = std::stoi(opts["--bigram-rounds"]);
    if (opts.count("--trigram-rounds")) full.trigramRounds = std::stoi(opts["--trigram-rounds"]);
    if (opts.count("--word-rounds")) full.wordRounds = std::stoi(opts["--word-rounds"]);
    const std::vector<Method> methods = {
        {"frequency ranking", &builtIn, ranking},
        {"plain bigram climb, licence-trained", &baselineModel, plain},
        {"plain bigram climb, built-in", &builtIn, plain},
        {"+ kicked restarts (bigrams)", &builtIn, kicked},
        {"+ trigram climb", &builtIn, trigrams},
        {"+ known-word reward (kova's search)", &builtIn, full},
    };

    std::vector<std::size_t> sizes;
    for (const auto& size : split(opts["--sizes"])) sizes.push_back(std::stoul(size));

    std::printf(
        "English text, random table, %d runs, seed %s; share of bytes right in %% (min-max), "
        "mean seconds per recovery\n\n",
        runs, opts["--seed"].c_str());
    std::printf("| size | evidence | method | bytes right %% | seconds |\n|---|---|---|---|---|\n");
    for (const bool withKnown : {false, true}) {
        for (const auto size : sizes) {
            std::vector<Tally> tallies(methods.size());
            for (int run = 0; run < runs; ++run) {
                const auto table = freshTable(rng);
                const Bytes text = window(english, size, rng);
                const Bytes cipher = encrypted(text, table);
                kova::CipherCounts counts;
                counts.add(cipher);
                kova::FixedEntries fixed;
                if (withKnown) {
                    // Another 1 KB file encrypted with the same table, whose
                    // original the user still has.
                    const Bytes known = window(english, 1024, rng);
                    const Bytes knownCipher = encrypted(known, table);
                    counts.endFile();
                    counts.add(knownCipher);
                    fixed = kova::entriesOfPair(known, knownCipher).entries;
                }
                for (std::size_t m = 0; m < methods.size(); ++m) {
                    auto options = methods[m].options;
                    options.seed = rng();
                    const auto start = std::chrono::steady_clock::now();
                    const auto found = kova::recoverTable(counts, *methods[m].model, fixed, options);
                    tallies[m].seconds +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    tallies[m].shares.push_back(shareRight(text, cipher, found));
                    for (int c = 0; c < 256; ++c)
                        if (fixed.plainOf[c] >= 0 && found.plainOf[c] != fixed.plainOf[c])
                            ++tallies[m].knownWrong;
                }
            }
            for (std::size_t m = 0; m < methods.size(); ++m) {
                if (withKnown && m != 0 && m != methods.size() - 1) continue;
                std::printf("| %zu | %s | %s | %s | %.3f |\n", size,
                            withKnown ? "known original of 1 KB" : "none", methods[m].name.c_str(),
                            range(tallies[m].shares).c_str(), tallies[m].seconds / runs);
                if (tallies[m].knownWrong)
                    std::printf("| | | known entries wrong: %zu | | |\n", tallies[m].knownWrong);
            }
        }
    }

    if (opts.count("--other-train") && opts.count("--other-test")) {
        Bytes sample = joined(split(opts["--other-train"]));
        sample.resize(std::min<std::size_t>(sample.size(), 50 * 1024));
        const std::vector<std::span<const std::uint8_t>> samples{sample};
        const kova::NgramModel learnt = kova::trainModel(samples);
        const Bytes other = joined(split(opts["--other-test"]));
        std::printf("\nAnother language: statistics learnt from %zu bytes of samples\n\n", sample.size());
        std::printf("| size | statistics | method | bytes right %% | seconds |\n|---|---|---|---|---|\n");
        for (const auto size : sizes) {
            std::vector<Tally> tallies(3);
            for (int run = 0; run < runs; ++run) {
                const auto table = freshTable(rng);
                const Bytes text = window(other, size, rng);
                const Bytes cipher = encrypted(text, table);
                kova::CipherCounts counts;
                counts.add(cipher);
                const kova::SearchOptions* chosen[] = {&ranking, &full, &full};
                const kova::NgramModel* models[] = {&learnt, &builtIn, &learnt};
                for (int m = 0; m < 3; ++m) {
                    auto options = *chosen[m];
                    options.seed = rng();
                    const auto start = std::chrono::steady_clock::now();
                    const auto found = kova::recoverTable(counts, *models[m], {}, options);
                    tallies[m].seconds +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    tallies[m].shares.push_back(shareRight(text, cipher, found));
                }
            }
            const char* names[] = {"learnt | frequency ranking", "built-in English | kova's search",
                                   "learnt | kova's search"};
            for (int m = 0; m < 3; ++m)
                std::printf("| %zu | %s | %s | %.3f |\n", size, names[m], range(tallies[m].shares).c_str(),
                            tallies[m].seconds / runs);
        }
    }

    if (opts.count("--large")) {
        const std::size_t size = std::stoul(opts["--large"]);
        Bytes text;
        while (text.size() < size) {
            const Bytes part =
                window(english, std::min<std::size_t>(size - text.size(), english.size()), rng);
            text.insert(text.end(), part.begin(), part.end());
        }
        const auto table = freshTable(rng);
        const Bytes cipher = encrypted(text, table);
        const auto start = std::chrono::steady_clock::now();
        kova::CipherCounts counts;
        counts.add(cipher);
        auto timed = [&](const char* what, kova::SearchOptions options) {
            const auto begin = std::chrono::steady_clock::now();
            const auto result = kova::recoverTable(counts, builtIn, {}, options);
            std::printf("%s: %.2f %% right, %.2f s\n", what, 100 * shareRight(text, cipher, result),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        };
        if (opts.count("--phases")) {
            kova::SearchOptions bigrams = full;
            bigrams.trigrams = false;
            timed("bigram phase", bigrams);
            kova::SearchOptions trigrams = full;
            trigrams.words = false;
            timed("bigram and trigram phases", trigrams);
        }
        const auto found = kova::recoverTable(counts, builtIn, {}, full);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("\n%zu bytes: %.2f %% right, %.2f s (counting and search)\n", size,
                    100 * shareRight(text, cipher, found), seconds);
    }
    return 0;
}
