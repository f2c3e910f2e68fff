// SPDX-License-Identifier: Apache-2.0
#include "files/host_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "commands/table_commands.h"
#include "files/files.h"
#include "filespec/file_spec.h"
#include "table/translation_table.h"
#include "testing/temp_dir.h"
#include "testing/test_program.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

TEST(HostNamesTest, EveryUpperByteOfCodePage437GoesToUtf8AndBack) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string dos(1, static_cast<char>(byte));
        const std::string host = hostNameFromDos(dos);
        EXPECT_GE(host.size(), 2u) << byte;
        EXPECT_EQ(dosNameFromHost(host), dos) << byte;
    }
    EXPECT_EQ(hostNameFromDos("r\x82sum\x82.txt"), "résumé.txt");
    EXPECT_EQ(hostNameFromDos("PLAIN.TXT"), "PLAIN.TXT");
}

TEST(HostNamesTest, NamesCodePage437CannotHoldCannotBeTyped) {
    for (const char* host :
         {"őr.txt", "€.txt", "名前.txt", "☺.txt", "caf\x82.txt", "\xC3", "\xC0\xAF", "\xED\xA0\x80"})
        EXPECT_EQ(dosNameFromHost(host), std::nullopt) << host;
}

// A typed name (code page 437 bytes) against a name on disk (UTF-8, or
// the raw bytes an older version stored).
struct NameCase {
    const char* label;
    const char* onDisk;
    const char* typed;
    bool found;
    const char* specName;  // the parser's name field, trimmed; what a header would store
};

class HostNameCaseTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostNameCaseTest, ParserAndFileLayerFindTheFile) {
    const NameCase& c = GetParam();
    TempDir drive;
    fs::create_directory(drive / "dir");
    drive.write(std::string("dir/") + c.onDisk, c.label);
    Files files(drive.path());
    const std::string typed = std::string("dir\\") + c.typed;

    FileSpec spec;
    setSpecText(spec, typed);
    parseFileSpec(spec, files);
    EXPECT_EQ(spec.exists, c.found ? 1 : 0);
    EXPECT_EQ(spec.pathStatus, pathFound);
    EXPECT_EQ(spec.name.substr(0, spec.name.find_last_not_of(' ') + 1), c.specName);

    const auto host = files.hostPath(typed);
    ASSERT_TRUE(host);
    if (c.found) {
        EXPECT_EQ(host->filename().string(), c.onDisk);
        files.openForReading(typed, 1);
        std::vector<std::uint8_t> bytes(files.fileLength(1));
        files.readBytes(1, bytes);
        files.closeFile(1);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.label);
    } else {
        EXPECT_NE(host->filename().string(), c.onDisk);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostNameCaseTest,
    ::testing::Values(NameCase{"eAcute", "résumé.txt", "r\x82sum\x82.txt", true, "R\x82SUM\x82.TXT"},
                      NameCase{"eAcuteAsciiInCapitals", "résumé.txt", "R\x82SUM\x82.TXT", true,
                               "R\x82SUM\x82.TXT"},
                      NameCase{"uUmlautCapital", "Über.txt",
                               "\x9A"
                               "ber.txt",
                               true,
                               "\x9A"
                               "BER.TXT"},
                      NameCase{"uUmlautOtherCaseIsAnotherName", "Über.txt",
                               "\x81"
                               "ber.txt",
                               false,
                               "\x81"
                               "BER.TXT"},
                      NameCase{"sharpS", "straße.txt",
                               "stra\xE1"
                               "e.txt",
                               true,
                               "STRA\xE1"
                               "E.TXT"},
                      NameCase{"nTilde", "niño.txt", "NI\xA4O.TXT", true, "NI\xA4O.TXT"},
                      NameCase{"rawBytesOfAnOlderVersion", "caf\x82.txt", "CAF\x82.txt", true, "CAF\x82.TXT"},
                      NameCase{"graphicsAreNoControlCodes", "\x01.txt", "\x01.txt", true, "\x01.TXT"}),
    [](const auto& info) { return info.param.label; });

TEST(HostNamesTest, ANewFileGetsItsUtf8NameAndTheHeaderKeepsCodePage437) {
    TestProgram t;
    t.host.type("cl\x82.tbl\r");
    createTableCommand(t.program);
    ASSERT_TRUE(isTableLoaded(t.program.table));
    EXPECT_TRUE(fs::exists(t.drive / "clé.tbl"));
    EXPECT_EQ(t.program.currentHeader, std::string("QVX-KOVACL\x82.TBL     "));

    // Found again as typed, with its ASCII letters in another case.
    const TranslationTable created = t.program.table;
    resetTables(t.program.table);
    t.program.currentHeader = "QVX-KOVA" + std::string(12, ' ');
    t.host.type("CL\x82.TBL\r");
    loadTableCommand(t.program);
    EXPECT_EQ(t.program.table.encodeTable, created.encodeTable);
    EXPECT_EQ(t.program.currentHeader, std::string("QVX-KOVACL\x82.TBL     "));
    for (const auto& entry : fs::directory_iterator(t.drive.path()))
        EXPECT_TRUE(dosNameFromHost(entry.path().filename().string())) << entry.path();
}

}  // namespace
}  // namespace kova
