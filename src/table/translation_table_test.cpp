// SPDX-License-Identifier: Apache-2.0
#include "table/translation_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "files/files.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

// Exercises table files from drawing to reading back, on a temporary drive, and the header's name
// field on its own. The two helpers state what a good table is: a permutation of 0 to 255 with its
// inverse, whose file bytes are the encode side in order. The fixture gives each test a fresh
// drive and an empty table, and the tests compare memory, the raw file and a second read with one
// another.
void expectPermutationWithInverse(const TranslationTable& table) {
    std::array<int, 256> seen{};
    for (int i = 0; i < 256; ++i) {
        const int value = table.encodeTable[static_cast<std::size_t>(i)];
        // The range is asserted before the value is used as an index; an ASSERT that fails leaves
        // this helper only, and the calling test goes on.
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 255);
        ++seen[static_cast<std::size_t>(value)];
        ASSERT_EQ(table.decodeTable[static_cast<std::size_t>(value)], i);
    }
    for (const int count : seen) ASSERT_EQ(count, 1);
}

std::string tableBytes(const TranslationTable& table) {
    std::string bytes;
    for (const auto value : table.encodeTable) bytes.push_back(static_cast<char>(value));
    return bytes;
}

class TranslationTableTest : public ::testing::Test {
protected:
    // Declared before files, which is built from its path and must be destroyed first.
    TempDir drive;
    Files files{drive.path()};
    TranslationTable table;
};

TEST_F(TranslationTableTest, NewTableFileIsTheEncodeSideAndReadsBackTheSame) {
    resetTables(table);
    EXPECT_FALSE(isTableLoaded(table));
    generateTable(table, files, "Table1.Key");
    EXPECT_TRUE(isTableLoaded(table));
    expectPermutationWithInverse(table);
    EXPECT_EQ(drive.read("Table1.Key"), tableBytes(table));

    // The name differs in case from the one written, yet must lead to the same file; the identity
    // compared below confirms it.
    const TableRead loaded = readTableFile(files, "TABLE1.KEY");
    ASSERT_EQ(loaded.check, TableFileCheck::validTable);
    EXPECT_EQ(loaded.table.encodeTable, table.encodeTable);
    EXPECT_EQ(loaded.table.decodeTable, table.decodeTable);
    EXPECT_EQ(loaded.table.file, table.file);

    // Drawn afresh from entropy: a second table is another permutation.
    TranslationTable second;
    generateTable(second, files, "TABLE2");
    expectPermutationWithInverse(second);
    EXPECT_NE(second.encodeTable, table.encodeTable);
}

TEST_F(TranslationTableTest, SavingOverALongerFileKeepsItsTail) {
    std::string old(1000, '\0');
    // Values 0 to 6 over and over: the tail has a known pattern, and the old content is itself no
    // valid table.
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i % 7);
    drive.write("OLD.TBL", old);
    generateTable(table, files, "old.tbl");
    const std::string now = drive.read("OLD.TBL");
    ASSERT_EQ(now.size(), 1000u);
    EXPECT_EQ(now.substr(0, 256), tableBytes(table));
    // The 744 bytes past the table must survive, which holds only if the old file is written in
    // place and not truncated.
    EXPECT_EQ(now.substr(256), old.substr(256));

    const TableRead loaded = readTableFile(files, "OLD.TBL");
    EXPECT_EQ(loaded.check, TableFileCheck::validTable);
    EXPECT_EQ(loaded.length, 1000);
    EXPECT_EQ(loaded.table.encodeTable, table.encodeTable);
    EXPECT_EQ(loaded.table.decodeTable, table.decodeTable);
}

TEST_F(TranslationTableTest, CheckRefusesFilesThatAreNoPermutation) {
    std::string permutation(256, '\0');
    // The values run down from 255 to 0, so position and value differ everywhere and the file is a
    // valid table that is not the identity.
    for (int i = 0; i < 256; ++i) permutation[static_cast<std::size_t>(i)] = static_cast<char>(255 - i);
    std::string repeated = permutation;
    // Position 200 held 55 and now holds 245, as position 10 does: one value twice, one absent,
    // with the length still 256.
    repeated[200] = repeated[10];
    struct Case {
        const char* name;
        std::string bytes;
        TableFileCheck expected;
    };
    const Case cases[] = {
        {"EMPTY", "", TableFileCheck::tooShort},
        {"SHORT", permutation.substr(0, 255), TableFileCheck::tooShort},
        {"EXACT", permutation, TableFileCheck::validTable},
        {"LONGER", permutation + std::string(744, 'x'), TableFileCheck::validTable},
        {"REPEAT", repeated, TableFileCheck::repeatedValue},
        {"ZEROS", std::string(256, '\0'), TableFileCheck::repeatedValue},
        {"REPEATLONG", repeated + permutation, TableFileCheck::repeatedValue},
    };
    for (const auto& c : cases) {
        drive.write(c.name, c.bytes);
        EXPECT_EQ(readTableFile(files, c.name).check, c.expected) << c.name;
        // The same bytes as a stream that gives a few at a time: the same
        // answer, and nothing asked for past the 256th byte.
        std::size_t given = 0;
        const TableRead streamed = readTable(std::nullopt, [&](std::span<std::uint8_t> out) {
            // Seven bytes at a time do not divide 256: after 36 reads 252 are given, and the next
            // is cut to the 4 that out still has room for. When the bytes run out n is 0, which
            // ends the stream.
            const std::size_t n = std::min({out.size(), std::size_t{7}, c.bytes.size() - given});
            std::copy_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(given), n, out.begin());
            given += n;
            return n;
        });
        EXPECT_EQ(streamed.check, c.expected) << c.name;
        EXPECT_EQ(given, std::min<std::size_t>(c.bytes.size(), 256)) << c.name;
    }
}

TEST_F(TranslationTableTest, ReadingAFailedFileLeavesTheTableAsItWas) {
    generateTable(table, files, "GOOD");
    // A copy of a loaded table, not an empty one, so that a load which cleared the table before
    // failing would show.
    const TranslationTable before = table;
    EXPECT_ANY_THROW(loadTableFile(table, files, "NOSUCH\\DIR\\FILE"));
    EXPECT_EQ(table.encodeTable, before.encodeTable);
    EXPECT_EQ(table.decodeTable, before.decodeTable);
}

TEST(SetTableNameTest, TrimsPadsAndCutsTheNameField) {
    struct Case {
        std::string name;
        std::string field;
    };
    const Case cases[] = {
        {"TABLE1.KEY", "TABLE1.KEY  "},  // 10 characters, 2 blanks
        {"  AB  ", "AB          "},       {"", "            "},
        {"   ", "            "},          {"A B", "A B         "},
        {"EXACTLY12.AB", "EXACTLY12.AB"}, {"LONGERTHAN12.TXT", "LONGERTHAN12"},
        {"\tTAB", "\tTAB        "},  // only blanks are trimmed
    };
    for (const auto& c : cases) {
        std::string header = initialHeader();
        // A longer name goes in first, so that a short or blank one must overwrite the whole
        // field: after "  AB  " nothing of PREVIOUS may remain.
        setTableName(header, "PREVIOUS");
        setTableName(header, c.name);
        EXPECT_EQ(header, "QVX-KOVA" + c.field) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace kova
