// SPDX-License-Identifier: Apache-2.0
// Round trips of random files through Encrypt and Decrypt to a file, typed
// as a user would, each checked byte for byte. The suite runs a hundred;
// KOVA_SOAK_TRIPS=1000 (make soak) runs the long soak, KOVA_SOAK_SEED
// repeats one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commands/cipher_commands.h"
#include "commands/table_commands.h"
#include "table/translation_table.h"
#include "testing/test_program.h"
#include "testing/typing.h"

namespace kova {
namespace {

// An unset or empty variable gives the fallback. Parsing stops at the first non-digit, so "1000x"
// counts as 1000 and text with no leading digits as 0.
unsigned long fromEnvironment(const char* name, unsigned long otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

// Mostly small files, with sizes at and beside multiples of 1024 and of the
// file layer's 1 MiB blocks; a few up to 4 MiB.
std::size_t randomSize(std::mt19937_64& random) {
    // Plain modulo on the generator's output, not a standard distribution, whose results may
    // differ between libraries, so a seed gives the same sizes everywhere.
    const auto pick = [&](std::uint64_t n) { return static_cast<std::size_t>(random() % n); };
    const std::size_t beside = pick(3);  // one below, at, one above
    switch (pick(8)) {
        case 0:
            return pick(4);
        case 1:
            return pick(5000);
        case 2:
        case 3:
            // The 1 is taken off last so the unsigned sum can't wrap: with pick(64) at 0, beside
            // 0, 1 and 2 give 1023, 1024 and 1025.
            return std::max<std::size_t>(1024 * (1 + pick(64)) + beside, 1) - 1;
        case 4:
            return (std::size_t{1} << 20) * (1 + pick(3)) + beside - 1;
        case 5:
            return pick(std::size_t{4} << 20);
        // Three of the eight draws land here, for sizes below 256 KiB.
        default:
            return pick(256 << 10);
    }
}

TEST(SoakTest, RandomFilesComeBackByteExact) {
    const unsigned long trips = fromEnvironment("KOVA_SOAK_TRIPS", 100);
    const unsigned long seed = fromEnvironment("KOVA_SOAK_SEED", std::random_device{}());
    // Any failed assertion below prints the seed, which is what a rerun needs.
    SCOPED_TRACE("KOVA_SOAK_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);

    TestProgram t;
    t.host.addKeys(typed("soak.tbl"));
    createTableCommand(t.program);
    ASSERT_TRUE(isTableLoaded(t.program.table));
    const auto& encode = t.program.table.encodeTable;

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    std::string plain;
    for (unsigned long trip = 0; trip < trips; ++trip) {
        const std::size_t size = randomSize(random);
        plain.resize(size);
        // Each word fills eight bytes, lowest first; the inner bound cuts the last one short, so
        // size 10 takes two words and uses two bytes of the second.
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = random();
            for (std::size_t k = 0; k < 8 && i + k < size; ++k)
                plain[i + k] = static_cast<char>(word >> (8 * k));
        }
        writeWholeFile(t.drive / "PLAIN.BIN", plain);
        // Last trip's outputs must go, or a command that wrote nothing could pass on old files.
        // Removing a missing file is no error, so the first trip works too.
        std::filesystem::remove(t.drive / "SECRET.QVX");
        std::filesystem::remove(t.drive / "BACK.BIN");

        t.host.addKeys(typed("plain.bin"));
        t.host.addKeys(typed("SECRET.QVX", {"n"}));
        encryptCommand(t.program);
        t.host.addKeys(typed("SECRET.QVX", {"f"}));
        t.host.addKeys(typed("BACK.BIN"));
        decryptCommand(t.program);
        // A key left over would answer the next trip's prompts.
        ASSERT_EQ(t.host.keysLeft(), 0u) << "trip " << trip;

        const std::string secret = t.drive.read("SECRET.QVX");
        // A 20-byte header, then one byte for each plain byte; an empty file gives exactly 20.
        ASSERT_EQ(secret.size(), size + 20) << "trip " << trip;
        ASSERT_EQ(secret.substr(0, 20), "QVX-KOVASOAK.TBL    ");
        std::string expected(plain);
        // Without the unsigned cast, bytes from 0x80 up could index below the table where char is
        // signed.
        for (char& ch : expected) ch = static_cast<char>(encode[static_cast<std::uint8_t>(ch)]);
        // A bare truth check keeps a failure from printing megabytes of binary.
        ASSERT_TRUE(secret.compare(20, std::string::npos, expected) == 0)
            << "trip " << trip << ", size " << size;
        ASSERT_TRUE(t.drive.read("BACK.BIN") == plain) << "trip " << trip << ", size " << size;
        // Encrypting must leave its source untouched.
        ASSERT_TRUE(t.drive.read("PLAIN.BIN") == plain) << "trip " << trip;
        bytes += size;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lu round trips held, %.1f MiB in %.1f s\n", trips, static_cast<double>(bytes) / (1 << 20),
                seconds);
}

}  // namespace
}  // namespace kova
