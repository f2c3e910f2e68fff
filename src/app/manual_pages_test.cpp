// SPDX-License-Identifier: Apache-2.0
// The manual pages as mandoc checks them and as man shows them on an
// 80-column terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> manualPages() {
    std::vector<fs::path> pages;
    const fs::path dir = fs::path(KOVA_SOURCE_DIR) / "man";
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".1") pages.push_back(entry.path());
    return pages;
}

std::size_t charactersIn(const std::string& line) {
    std::size_t count = 0;
    for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ManualPagesTest, MandocFindsNothingToSay) {
    const fs::path mandoc = findOnPath("mandoc");
    if (mandoc.empty()) GTEST_SKIP() << "mandoc is not installed";
    for (const fs::path& page : manualPages()) {
        // Style notes too: a long input line, an unparsable date.
        const RunResult lint = runProgram(mandoc, {"-Tlint", "-Wstyle", page.string()});
        EXPECT_EQ(lint.status, 0) << page;
        EXPECT_EQ(lint.output + lint.error, "") << page;
    }
}

// Rendered at 80 columns: no line is wider, and a line ends in a hyphen
// only where the word has one of its own; hyphenation would split
// "kovashield" and paths into forms nobody can type or search for.
TEST(ManualPagesTest, FitEightyColumnsWithoutHyphenatedWords) {
    const fs::path groff = findOnPath("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed (groff-base)";
    const std::string hyphen = "\u2010";
    for (const fs::path& page : manualPages()) {
        const RunResult shown = runProgram(groff, {"-man", "-Tutf8", "-rLL=80n", "-P-cbou", page.string()});
        ASSERT_EQ(shown.status, 0) << page << shown.error;
        std::string source = readWholeFile(page);
        for (std::size_t at; (at = source.find("\\-")) != std::string::npos;) source.replace(at, 2, "-");
        const std::vector<std::string> lines = linesOf(shown.output);
        ASSERT_GT(lines.size(), 20u) << page;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_LE(charactersIn(line), 80u) << page << ": " << line;
            const bool dash = line.ends_with(hyphen) || line.ends_with("-");
            if (!dash || i + 1 == lines.size()) continue;
            const std::size_t cut = line.ends_with(hyphen) ? hyphen.size() : 1;
            const std::string before =
                line.substr(line.find_last_of(' ') + 1, line.size() - cut - line.find_last_of(' ') - 1);
            std::istringstream next(lines[i + 1]);
            std::string after;
            next >> after;
            after = after.substr(0, after.find_first_of(".,;:)"));
            EXPECT_NE(source.find(before + "-" + after), std::string::npos)
                << page << ": \"" << before << "-\" / \"" << after << "\" is a word split by hyphenation";
        }
    }
}

}  // namespace
}  // namespace kova
