// SPDX-License-Identifier: Apache-2.0
#include "files/name_lookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "files/descriptors.h"
#include "files/host_names.h"
#include "testing/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// Trying every case of the letters finds what reading finds only if a
// host name in code page 437's characters gives back the bytes it came
// from: one byte, one character.
TEST(NameLookupTest, EveryHighByteComesBackFromItsHostName) {
    for (int code = 0x80; code <= 0xFF; ++code) {
        const std::string dos(1, static_cast<char>(code));
        EXPECT_EQ(dosNameFromHost(hostNameFromDos(dos)), dos) << "byte " << code;
    }
}

// A folder of names that differ only in case, accented names, a name that
// is not UTF-8, a directory and a link: the answer of the lookup, of trying
// every case, and of reading the folder, for each typed name.
TEST(NameLookupTest, EveryRoadGivesTheSameEntry) {
    TempDir dir;
    for (const char* name : {"b.TXT", "B.txt", "abc", "ABC", "aBc", "readme.md", "Caf\xC3\xA9.txt",
                             "r\x82.dat", "x\xFF.bin", "Link"})
        dir.write(name, "x");
    fs::create_directory(dir / "Data");
    fs::create_symlink("nowhere", dir / "Dangling");
    struct Case {
        const char* typed;
        const char* expected;  // "" when nothing matches
        // What the two roads give, which stand for the lookup only where
        // the exact name is absent: the smallest match.
        const char* smallest = nullptr;
    };
    const Case cases[] = {
        {"b.TXT", "b.TXT", "B.txt"},         // exact case wins over the others
        {"B.TXT", "B.txt"},                  // else the smallest in byte order
        {"b.txt", "B.txt"},                  //
        {"Abc", "ABC"},                      // three cases, none typed
        {"aBc", "aBc", "ABC"},               //
        {"README.MD", "readme.md"},          // the only other case
        {"data", "Data"},                    // a directory
        {"DANGLING", "Dangling"},            // a link counts itself, not its target
        {"CAF\x82.TXT", "Caf\xC3\xA9.txt"},  // code page 437's é, letters in other case
        {"CAF\x90.TXT", ""},                 // É is another character, not a case of é
        {"R\x82.DAT", "r\x82.dat"},          // a name that is not UTF-8, byte for byte
        {"X\xFF.BIN", "x\xFF.bin"},          //
        {"missing.txt", ""},                 //
        {"b.tx", ""},                        // a prefix is not a match
    };
    const Descriptor folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(matchEntry(folder.get(), c.typed), c.expected);
        const std::string smallest = c.smallest ? c.smallest : c.expected;
        EXPECT_EQ(matchEntryByCases(folder.get(), c.typed), smallest);
        EXPECT_EQ(matchEntryByReading(folder.get(), c.typed), smallest);
    }
}

// A listing kept for a folder stops answering once the folder changes.
TEST(NameLookupTest, AFolderChangedAfterItsReadingIsReadAgain) {
    TempDir dir;
    dir.write("Old.txt", "o");
    const Descriptor folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    // Past the margin, so that the reading is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(matchEntry(folder.get(), "OLD.TXT"), "Old.txt");
    EXPECT_EQ(matchEntry(folder.get(), "NEW.TXT"), "");
    fs::rename(dir / "Old.txt", dir / "Gone.txt");
    dir.write("New.txt", "n");
    EXPECT_EQ(matchEntry(folder.get(), "OLD.TXT"), "");
    EXPECT_EQ(matchEntry(folder.get(), "NEW.TXT"), "New.txt");
    EXPECT_EQ(matchEntry(folder.get(), "GONE.TXT"), "Gone.txt");
}

// A reading is trusted only when a change after it cannot carry the times
// the folder had: those must lie a stamp's granularity before the reading.
TEST(NameLookupTest, AListingIsTrustedOnlyWellAfterTheFolderChanged) {
    const timespec start{1000, 500'000'000};
    struct Case {
        const char* what;
        timespec modified, changed;
        bool trusted;
    };
    const Case cases[] = {
        {"a second before", {999, 500'000'000}, {999, 500'000'000}, true},
        {"in the same instant", {1000, 500'000'000}, {1000, 500'000'000}, false},
        {"5 ms before", {1000, 495'000'000}, {1000, 495'000'000}, false},
        {"25 ms before", {1000, 475'000'000}, {1000, 475'000'000}, true},
        {"changed late, modified early", {900, 1}, {1000, 499'999'999}, false},
        {"after the reading", {1001, 0}, {1001, 1}, false},
        {"whole seconds, one before", {999, 0}, {999, 0}, false},
        {"whole seconds, two before", {998, 0}, {998, 0}, true},
    };
    for (const auto& c : cases) {
        struct stat info {};
        info.st_mtim = c.modified;
        info.st_ctim = c.changed;
        EXPECT_EQ(listingStaysTrue(info, start), c.trusted) << c.what;
    }
}

}  // namespace
}  // namespace kova
