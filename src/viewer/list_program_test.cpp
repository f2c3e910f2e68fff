// SPDX-License-Identifier: Apache-2.0
#include "viewer/list_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "screen/keys.h"
#include "testing/test_program.h"
#include "text/cell_font.h"
#include "text/utf8.h"
#include "viewer/text_decoder.h"

namespace kova {
namespace {

// Keys travel through the host's script as strings, so these named keys can stand in one list
// beside single characters such as "n" or "\r".
const std::string up = keyString(Key::up), down = keyString(Key::down), pageUp = keyString(Key::pageUp),
                  pageDown = keyString(Key::pageDown), home = keyString(Key::home), end = keyString(Key::end),
                  left = keyString(Key::left), right = keyString(Key::right);

std::string hundredLines() {
    std::string text;
    for (int i = 1; i <= 100; ++i) {
        text += "line " + std::to_string(i);
        if (i == 10 || i == 50 || i == 95) text += " alpha";
        text += "\n";
    }
    return text;
}

// What a row shows when every character is as the decoder gives it; cells
// past the text are blank.
std::string shown(std::string_view utf8) {
    // Blanks are added per character, not per byte: "Grüße" is 7 bytes but 5 characters, so it
    // needs 75 blanks in an 80-column row. The text must not be wider than the row, because the
    // subtraction is unsigned and would wrap around.
    std::string row(utf8);
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the bytes outside that form
    // counts the characters.
    for (const char ch : utf8) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return row + std::string(textColumns - characters, ' ');
}

// The viewer keeps references to the screen and the host, so it is declared after both and is
// destroyed before them.
class ListViewerTest : public testing::Test {
protected:
    // Shows the file through the viewer with the keys, then leaves with Q.
    // Every call starts a fresh key script.
    ListViewer& view(const std::string& contents, const std::vector<std::string>& keys) {
        drive.write("T.TXT", contents);
        return viewPath(drive / "T.TXT", keys);
    }
    // A null path leaves the location empty, which stands for a name that does not resolve. Pass
    // quit as false when the script's own last key ends the viewer, or the added "q" would stay
    // unread and fail the check on keysLeft. The returned reference lasts until the next call,
    // which replaces the viewer.
    ListViewer& viewPath(const std::optional<std::filesystem::path>& path,
                         const std::vector<std::string>& keys, bool quit = true) {
        screen.setScreenMode(ScreenMode::text);
        host = std::make_unique<HeadlessHost>(screen);
        std::optional<Location> where;
        if (path) where = hostLocation(*path, "Cannot open", true);
        viewer = std::make_unique<ListViewer>(screen, *host, "C:\\T.TXT", where);
        host->addKeys(keys);
        if (quit) host->addKey("q");
        // Whatever the status line said before each key.
        statusBefore.clear();
        // Set once the viewer exists, because the callback reads from it, and before run, so that
        // the first key is recorded too. Entry i is the status line as key i of the script finds
        // it, and the closing "q" adds one last entry.
        host->onKey([this](const std::string&) { statusBefore.push_back(viewer->rowText(textRows)); });
        viewer->run();
        EXPECT_EQ(host->keysLeft(), 0u);
        return *viewer;
    }
    std::string status() { return viewer->rowText(textRows); }
    const ViewerCell& cell(int row, int column) {
        // Rows and columns count from 1 while the frame is a flat array from 0: cell(1, 9) is
        // index 8 and cell(2, 1) is index 80.
        return viewer->frame()[static_cast<std::size_t>((row - 1) * textColumns + column - 1)];
    }

    TempDir drive;
    Screen screen;
    std::unique_ptr<HeadlessHost> host;
    std::unique_ptr<ListViewer> viewer;
    std::vector<std::string> statusBefore;
};

TEST_F(ListViewerTest, NavigationMovesTheShownLines) {
    struct Case {
        std::vector<std::string> keys;
        int topLine;
    };
    const Case cases[] = {
        {{}, 1},
        {{down}, 2},
        {{down, down, up}, 2},
        {{up}, 1},
        {{pageDown}, 25},
        {{pageDown, pageUp}, 1},
        {{pageDown, pageDown, pageDown, pageDown, pageDown}, 77},  // stops with line 100 at the bottom
        {{end}, 77},
        {{end, down}, 77},
        {{end, up}, 76},
        {{end, home}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        view(hundredLines(), c.keys);
        const std::string first = "line " + std::to_string(c.topLine);
        EXPECT_EQ(viewer->rowText(1).substr(0, first.size() + 1), first + " ");
        const std::string last = "line " + std::to_string(c.topLine + 23);
        EXPECT_EQ(viewer->rowText(24).substr(0, last.size()), last);
        EXPECT_NE(status().find(" C:\\T.TXT"), std::string::npos);
        EXPECT_NE(status().find("Line " + std::to_string(c.topLine) + " "), std::string::npos) << status();
        EXPECT_EQ(status().find("100%") != std::string::npos, c.topLine == 77) << status();
    }
}

TEST_F(ListViewerTest, StatusLineIsReversedAndTextIsNot) {
    view("hello\n", {});
    EXPECT_EQ(cell(1, 1).foreground, 7);
    EXPECT_EQ(cell(1, 1).background, 0);
    EXPECT_EQ(cell(textRows, 1).foreground, 0);
    EXPECT_EQ(cell(textRows, 1).background, 7);
    EXPECT_NE(status().find("Line 1  100% "), std::string::npos);
}

TEST_F(ListViewerTest, FindAndFindAgain) {
    std::vector<std::string> keys{"f"};
    // Each typed character becomes a key string of its own, and the return at the end starts the
    // search. The capitals also check that the search ignores case, since the file has "alpha".
    for (const char ch : std::string("ALPHA\r")) keys.emplace_back(1, ch);
    view(hundredLines(), keys);
    EXPECT_EQ(viewer->rowText(1).substr(0, 14), "line 10 alpha ");
    EXPECT_EQ(host->beeps(), 0);
    EXPECT_EQ(cell(1, 9).background, 14);  // the match is marked
    EXPECT_EQ(cell(1, 13).background, 14);
    EXPECT_EQ(cell(1, 8).background, 0);
    EXPECT_EQ(cell(1, 14).background, 0);

    // The script grows from step to step, and each view call replays all of it on a fresh viewer
    // and host. That is why the beep count further down is 1 and not a running total.
    keys.push_back("n");
    view(hundredLines(), keys);
    EXPECT_EQ(viewer->rowText(1).substr(0, 14), "line 50 alpha ");
    EXPECT_NE(status().find("Line 50 "), std::string::npos) << status();

    // The last match lies on the last page: the page stays full, the match shown.
    keys.push_back("N");
    view(hundredLines(), keys);
    EXPECT_EQ(viewer->rowText(1).substr(0, 8), "line 77 ");
    EXPECT_EQ(viewer->rowText(19).substr(0, 13), "line 95 alpha");
    EXPECT_EQ(cell(19, 9).background, 14);

    // Nothing further: a beep and a note, and the view stays.
    keys.push_back("n");
    view(hundredLines(), keys);
    EXPECT_EQ(host->beeps(), 1);
    // The note is shown just once, so it is read from the status recorded before the closing "q"
    // and not after the run.
    EXPECT_EQ(statusBefore.back().substr(0, 17), " Not found: ALPHA");
    EXPECT_EQ(viewer->rowText(1).substr(0, 8), "line 77 ");
}

TEST_F(ListViewerTest, FindPromptEditsAndCancels) {
    // Slash opens the prompt too; Backspace edits; Escape cancels.
    view(hundredLines(), {"/", "x", "y", "\b", "\x1b", down});
    // Six keys and the closing "q" make seven entries. This is an assertion that stops the test,
    // because the lines below index into the vector.
    ASSERT_EQ(statusBefore.size(), 7u);
    // Entry 3 was taken before the Backspace and entry 4 before the Escape, so they show the
    // prompt with both letters and then with one.
    EXPECT_EQ(statusBefore[3].substr(0, 9), "Find: xy_");
    EXPECT_EQ(statusBefore[4].substr(0, 8), "Find: x_");
    // Down moves the view again, which shows that Escape gave the keys back to navigation.
    EXPECT_EQ(viewer->rowText(1).substr(0, 7), "line 2 ");
    EXPECT_EQ(host->beeps(), 0);

    // The "n" in "line" must go into the search text while the prompt is open, not act as the key
    // for finding again.
    view(hundredLines(), {"/", "l", "i", "n", "e", " ", "5", "0", "\r"});
    EXPECT_EQ(viewer->rowText(1).substr(0, 8), "line 50 ");
    EXPECT_NE(status().find("Line 50 "), std::string::npos) << status();
}

TEST_F(ListViewerTest, HexViewToggles) {
    std::string text = "Hello, World!\n";
    // The length is given because the zero byte would otherwise end the string. The digits are a
    // separate literal, as "\xFF" would take them in as more hex digits. The whole text is 14 + 4
    // + 16 = 34 bytes: two full rows and one of two bytes.
    text += std::string("\x00\x01\x7F\xFF", 4) + "0123456789ABCDEF";
    view(text, {"h"});
    EXPECT_EQ(viewer->rowText(1),
              shown("00000000  48 65 6C 6C 6F 2C 20 57  6F 72 6C 64 21 0A 00 01  Hello, World!..."));
    EXPECT_EQ(viewer->rowText(2),
              shown("00000010  7F FF 30 31 32 33 34 35  36 37 38 39 41 42 43 44  ..0123456789ABCD"));
    // The missing bytes of a short row are blank, so its characters stay in the same column as in
    // the rows above.
    EXPECT_EQ(viewer->rowText(3), shown("00000020  45 46                                             EF"));
    EXPECT_NE(status().find("Offset 00000000  100% "), std::string::npos) << status();

    view(text, {"h", "h"});
    EXPECT_EQ(viewer->rowText(1), shown("Hello, World!"));
}

TEST_F(ListViewerTest, HexViewMovesByRows) {
    std::string text(16 * 100, 'a');
    view(text, {"h", down, pageDown});
    // One row plus a page of 24 is 25 rows of 16 bytes: 400, or hex 190.
    EXPECT_EQ(viewer->rowText(1).substr(0, 8), "00000190");  // 25 rows down
    view(text, {"h", end});
    EXPECT_EQ(viewer->rowText(1).substr(0, 8), "000004C0");  // row 76 of 100 on top
    // The last of the 100 rows starts at 99 * 16 = 1584, hex 630, and belongs at the bottom of the
    // page.
    EXPECT_EQ(viewer->rowText(24).substr(0, 8), "00000630");
}

TEST_F(ListViewerTest, DecodesEachFileInItsEncoding) {
    struct Case {
        std::string bytes;
        std::string row;  // UTF-8
    };
    std::string cp437Row;
    // The unsigned type keeps bytes from 0x80 up in the range 128 to 255 where char is signed. The
    // literal is split before "e", which would otherwise be read as part of the hex escape.
    for (const std::uint8_t code : std::string_view("Gr\x81\xE1"
                                                    "e \xC9\xCD\xBB"))
        appendUtf8(cp437Row, cp437ToUnicode(code));
    std::string controls;
    for (const std::uint8_t code : std::string_view("a\x01"
                                                    "b"))
        appendUtf8(controls, cp437ToUnicode(code));
    std::string loneReturn = "one";
    appendUtf8(loneReturn, cp437ToUnicode('\r'));
    loneReturn += "two";
    // Filling the whole sample with plain text puts the bad byte beyond what the choice of
    // encoding looks at. The file is then still read as UTF-8, and the byte shows as a replacement
    // mark instead of a code page 437 character.
    std::string lateBadByte;
    while (lateBadByte.size() < encodingSampleSize) lateBadByte += "plain text\n";
    lateBadByte +=
        "\xFF"
        "b\n";
    // Tabs go to the next multiple of 8 columns: after "a" that adds 7 blanks, but after
    // "12345678" a full 8. The UTF-8 mark at the start of a file takes up no cell, and a last line
    // without a line feed is still shown.
    const Case cases[] = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e, \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1\n",
         "Grüße, καλημέρα"},
        {"Gr\x81\xE1"
         "e \xC9\xCD\xBB\r\n",
         cp437Row},
        {"\xEF\xBB\xBFno mark\r\n", "no mark"},
        {"a\tb\tc\n", "a       b       c"},
        {"12345678\tx\n", "12345678        x"},
        {"a\x01"
         "b",
         controls},
        {"one\rtwo\n", loneReturn},  // only a return before the line feed is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        view(c.bytes, {});
        EXPECT_EQ(viewer->rowText(1), shown(c.row));
    }
    view(lateBadByte, {end});
    EXPECT_EQ(viewer->rowText(24), shown("\xEF\xBF\xBD"
                                         "b"));  // one replacement mark
}

TEST_F(ListViewerTest, EmptyFileShowsNothingAndTakesEveryKey) {
    // Hex view is switched on and off again within the script, so movement keys meet the empty
    // file in both modes. The status must still say 100% although the size is zero.
    view("", {down, up, pageDown, pageUp, end, home, left, right, "n", "h", down, end, "h"});
    for (int row = 1; row < textRows; ++row) EXPECT_EQ(viewer->rowText(row), shown("")) << row;
    EXPECT_NE(status().find("Line 1  100% "), std::string::npos) << status();
}

TEST_F(ListViewerTest, LongLineScrollsLeftAndRight) {
    std::string digits;
    for (int i = 0; i < 20; ++i) digits += "0123456789";  // 200 columns
    const std::string text = digits + "\nshort\n";
    struct Case {
        std::vector<std::string> keys;
        int column;
    };
    // One press moves 8 columns. The farthest start is 200 - 80 = 120, reached after 15 presses,
    // so the other 15 of the 30 must change nothing.
    const Case cases[] = {
        {{right}, 8},     {{right, right, left}, 8},
        {{left}, 0},      {std::vector<std::string>(30, right), 120},  // the line's end at the right edge
        {{end, home}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        view(text, c.keys);
        EXPECT_EQ(viewer->rowText(1), digits.substr(static_cast<std::size_t>(c.column), textColumns));
    }
}

TEST_F(ListViewerTest, FileThatCannotBeShownGivesAMessageAndEndsOnAKey) {
    struct Case {
        std::optional<std::filesystem::path> path;
        std::string message;
    };
    std::filesystem::create_directory(drive / "DIR");
    // A plain open of a pipe for reading waits for a writer, and here none ever comes.
    ASSERT_EQ(::mkfifo((drive / "PIPE").c_str(), 0600), 0);  // must not block the open
    const Case cases[] = {
        {std::nullopt, "Cannot open C:\\T.TXT: No such file or directory"},
        {drive / "NONE.TXT", "Cannot open C:\\T.TXT: No such file or directory"},
        {drive / "DIR", "Cannot open C:\\T.TXT: Is a directory"},
        {drive / "PIPE", "Cannot open C:\\T.TXT: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The "x" answers the prompt to press a key, so no "q" is added.
        viewPath(c.path, {"x"}, false);
        EXPECT_EQ(viewer->rowText(1), shown(c.message));
        EXPECT_EQ(viewer->rowText(3), shown("Press any key to return."));
    }
}

TEST(ListProgram, ExplainsWhatItCannotShowAndReturns) {
    // With no name, and with a name the drive cannot resolve, the viewer
    // explains and returns after a key; the program goes on.
    TestProgram p;
    p.screen.setScreenMode(ScreenMode::text);
    // First no argument at all, then a path whose directory does not exist. Each call gets one
    // key, which must be used up by the time it returns.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"C:\\NOSUCH\\FILE.TXT"}}) {
        p.host.addKey("x");
        listProgram(p.program.platform, arguments);
        EXPECT_EQ(p.host.keysLeft(), 0u);
    }
}

TEST(ListProgram, ShowsTheFileTheCommandLineNames) {
    TestProgram p;
    // The name is lower case on the host and upper case in the command, so the lookup has to
    // ignore case.
    p.drive.write("kovafile.qvx", "decrypted\n");
    registerListProgram(p.commands);
    p.screen.setScreenMode(ScreenMode::text);
    const auto before = p.screen.changeCount();
    // Shown, the file takes both keys; a failure would take only the first.
    p.host.addKeys({keyString(Key::down), "q"});
    p.commands.runCommand(p.program.platform, "LIST C:\\KOVAFILE.QVX");
    EXPECT_EQ(p.host.keysLeft(), 0u);
    EXPECT_GT(p.screen.changeCount(), before);
}

// Acts as a window closed by the user: the first request for a key throws QuitRequested.
class ClosedWindow final : public Host {
public:
    std::string pollKey() override { throw QuitRequested{}; }
    void beep() override {}
    void keepAlive() override {}
    void reportFatal(const std::string&) override {}
};

TEST_F(ListViewerTest, ClosingTheWindowEndsTheViewerAndClosesTheFile) {
    drive.write("T.TXT", hundredLines());
    const auto openFiles = [] {
        // Listing the directory opens a descriptor itself, but each count includes it, so the
        // differences remain exact.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto before = openFiles();
    ClosedWindow window;
    {
        ListViewer shown(screen, window, "C:\\T.TXT", hostLocation(drive / "T.TXT"));
        // The file is open from construction on, before run is called.
        EXPECT_EQ(openFiles(), before + 1);
        EXPECT_THROW(shown.run(), QuitRequested);
    }
    // The viewer has left its scope here, so its destructor must have given the descriptor back
    // even though run ended by an exception.
    EXPECT_EQ(openFiles(), before);
}

TEST_F(ListViewerTest, LeavesWithEscapeXOrQ) {
    drive.write("T.TXT", hundredLines());
    for (const std::string key : {"\x1b", "x", "X", "q", "Q"}) {
        HeadlessHost keys(screen);
        keys.addKeys({down, key, "never read"});
        ListViewer(screen, keys, "C:\\T.TXT", hostLocation(drive / "T.TXT")).run();
        // Exactly one key left means that the leaving key was read and nothing after it.
        EXPECT_EQ(keys.keysLeft(), 1u);
    }
}

TEST_F(ListViewerTest, LineNumberAfterEndIsCountedWhileWaitingForKeys) {
    // 64 MiB of zeros, then "\nlast\n": the zeros break every 16 KiB into
    // 4096 lines, and "last" is line 4097.
    const std::int64_t size = std::int64_t{64} << 20;
    const auto path = drive / "ZEROS.DAT";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file this way gives zeros without writing 64 MiB.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, "\nlast\n", 6, size - 6), 6);
        ::close(fd);
    }
    HeadlessHost keys(screen);
    keys.addKey(end);
    ListViewer shown(screen, keys, "C:\\ZEROS.DAT", hostLocation(path));
    // After End the script is empty. The eight idle polls give the viewer time to count lines, and
    // then the host ends the run with ScriptExhausted, which is why no "q" is needed.
    keys.setIdlePollsAllowed(8);
    EXPECT_THROW(shown.run(), ScriptExhausted);
    EXPECT_EQ(shown.rowText(24).substr(0, 5), "last ");
    EXPECT_NE(shown.rowText(textRows).find("Line 4074  100% "), std::string::npos) << shown.rowText(textRows);
}

TEST_F(ListViewerTest, GigabyteFileReachesItsEnd) {
    const auto path = drive / "BIG.DAT";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 30), 0);
        // The 11 bytes end exactly at the file's end, leaving "last line" as the final line after
        // one huge run of zeros.
        ASSERT_EQ(::pwrite(fd, "\nlast line\n", 11, (std::int64_t{1} << 30) - 11), 11);
        ::close(fd);
    }
    viewPath(path, {end});
    EXPECT_EQ(viewer->rowText(24).substr(0, 9), "last line");
    EXPECT_NE(status().find("100%"), std::string::npos) << status();
    // Hex view at the end as well.
    viewPath(path, {"h", end});
    // The size is hex 40000000, so the last row of 16 bytes starts at 3FFFFFF0.
    EXPECT_EQ(viewer->rowText(24).substr(0, 8), "3FFFFFF0");
}

}  // namespace
}  // namespace kova
