// SPDX-License-Identifier: Apache-2.0
#include "ui/prompt.h"

#include <gtest/gtest.h>

#include "screen/keys.h"
#include "testing/test_program.h"

namespace kova {
namespace {

// Checks the file-name prompt and its line editor through a headless host, a readable screen and a
// font kit that records its calls. Tests queue keys first and then call the editor, which runs
// until it meets Enter or Escape, so each queue has to end with one of them. What was typed is
// judged by the returned text and the number of beeps, and what was shown by reading pixels. The
// cursor position on the screen must be set before the editor is called, either by the prompt or
// by the test.
const std::string left = keyString(Key::left);

class PromptTest : public ::testing::Test {
protected:
    // Colour 9 is neither the grey of the block nor the black of the box, so untouched cells
    // cannot be taken for either.
    PromptTest() { t.screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, 9); }

    // Rows and columns count from 1, as the text cursor does: column 14 covers x 104 to 111. A
    // single pixel of another colour makes the answer false.
    bool cellIs(int row, int column, int colour) {
        for (int y = (row - 1) * cellHeight; y < row * cellHeight; ++y)
            for (int x = (column - 1) * cellWidth; x < column * cellWidth; ++x)
                if (t.screen.pixel(x, y) != colour) return false;
        return true;
    }
    // The columns of row 15 that show the block cursor, a cell all light grey.
    std::vector<int> blockColumns() {
        // Returns every match rather than the first, so a block left behind by an earlier position
        // shows up as an extra column.
        std::vector<int> out;
        for (int column = 1; column <= textColumns; ++column)
            if (cellIs(15, column, 7)) out.push_back(column);
        return out;
    }

    TestProgram t;
    Program& program = t.program;
};

TEST_F(PromptTest, PromptDrawsThreeLinesAndAnEmptyBlackBox) {
    const char* thirdLines[] = {
        "to use for saving this table.", "for the table to load from disk.", "for source file to encrypt.",
        "for saving encrypted file.",    "for source file to decrypt.",      "for saving decrypted file.",
    };
    for (std::int16_t purpose = 0; purpose <= 5; ++purpose) {
        SCOPED_TRACE(purpose);
        t.fake()->clear();
        // Moved away first, so finding it at row 15, column 14 later proves that the prompt put it
        // there.
        t.screen.setTextCursor(1, 1);
        showFileNamePrompt(program, static_cast<FileNamePurpose>(purpose));

        std::vector<std::pair<double, std::string>> shown;
        // Keeps the white copies only. They are drawn two pixels above the nominal y, which the
        // added 2 makes good.
        for (const auto& d : t.fake()->draws())
            if (d.colour == 15) shown.emplace_back(d.y + 2, d.text);
        EXPECT_EQ(shown,
                  (std::vector<std::pair<double, std::string>>{{120, "Enter a valid"},
                                                               {140, "[drv:] [\\path\\] filename [.ext]"},
                                                               {160, thirdLines[purpose]}}));
        // Three lines of three copies each, shadows included; a line drawn twice would show here.
        EXPECT_EQ(t.fake()->draws().size(), 9u);
        const DialogBox& box = program.dialogBox;
        EXPECT_EQ(std::vector<int>({box.top, box.bottom, box.left, box.right, box.fillColour}),
                  std::vector<int>({192, 212, 90, 550, 0}));
        EXPECT_EQ(t.screen.pixel(91, 193), 0);
        EXPECT_EQ(t.screen.pixel(549, 211), 0);
        EXPECT_EQ(t.screen.pixel(88, 190), 7);
        EXPECT_EQ(std::pair(t.screen.cursorRow(), t.screen.cursorColumn()), std::pair(15, 14));
    }
    EXPECT_EQ(t.host.beeps(), 0);
    // The prompt draws in whatever font is current and must leave the selection alone.
    for (const auto& c : t.fake()->calls) EXPECT_NE(c.op, "select");
}

TEST_F(PromptTest, EditorKeysGiveTextAndBeeps) {
    // One short of the limit of 54, so the "b" that follows is the last character accepted and
    // each one after it costs a beep.
    const std::string a53(53, 'a');
    const struct {
        std::vector<std::string> keys;
        std::string result;
        int beeps;
    } cases[] = {
        {{"\r"}, "", 0},
        {{"\x1b"}, "\x1b", 0},
        {{"a", "b", "\x1b"}, "\x1b", 0},
        {{"K", "k", "\r"}, "Kk", 0},
        {{" ", "a", " ", "b", " ", "\r"}, " a b ", 0},
        {{"\b", "\r"}, "", 1},
        {{left, "\r"}, "", 1},
        {{"a", "b", "c", "\b", left, "d", "\r"}, "ad", 0},
        {{"a", "b", "\b", "\b", "\b", left, "\r"}, "", 2},
        // Right, Up, Down, Home, End, Delete, Insert, F1, F10.
        {{keyString(Key::right), keyString(Key::up), keyString(Key::down), keyString(Key::home),
          keyString(Key::end), keyString(Key::del), keyString(Key::insert), extendedKey(59), extendedKey(68),
          "x", "\r"},
         "x",
         0},
        // Control codes are dropped; code page 437 letters (0x82 is é) are typed.
        {{"\t", "\x7f", "\x82", "\x01", std::string(1, '\0'), "\xe1", "~", "\r"}, "\x82\xe1~", 0},
        {{a53, "b", "\r"}, a53 + "b", 0},
        {{a53, "b", "c", "d", "\r"}, a53 + "b", 2},
        {{a53, "b", "c", "\b", "e", "\r"}, a53 + "e", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        for (const auto& key : c.keys)
            key.size() > 2 ? t.host.type(key) : t.host.addKey(key);  // a run of characters
        // Stands in for the prompt, which is not drawn here: the editor needs only a starting
        // cell.
        t.screen.setTextCursor(15, 14);
        // The host's count runs on across the cases, so each one is measured as a difference.
        const int beeps = t.host.beeps();
        EXPECT_EQ(editLine(program, 54), c.result);
        EXPECT_EQ(t.host.beeps() - beeps, c.beeps);
        EXPECT_EQ(t.host.keysLeft(), 0u);
    }
}

TEST_F(PromptTest, BlockCursorFollowsTheTextAndLeavesNoTrace) {
    showFileNamePrompt(program, FileNamePurpose::encryptSource);
    t.host.addKeys({"a", "b", "c", "\b", left, "Z"});
    t.host.type(std::string(53, 'q'));
    // Three letters less two deletions, then Z, make "aZ". The 53 further characters would reach
    // 55, so the last is refused with the single beep expected below.
    t.host.addKey("\r");
    // At every key the editor waits with the block behind the text.
    const std::vector<int> expected = {14, 15, 16, 17, 16, 15, 16};
    std::vector<std::vector<int>> seen;
    t.host.onKey([&](const std::string&) {
        // Records the first seven keys only: three letters move the block from 14 to 17, Backspace
        // and Left bring it back to 15, and Z puts it at 16.
        if (seen.size() < expected.size()) seen.push_back(blockColumns());
    });
    const std::string text = editLine(program, 54);
    ASSERT_EQ(seen.size(), expected.size());
    // Each entry must hold exactly one column, which also shows that the old block was wiped after
    // a deletion.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], std::vector<int>{expected[i]}) << i;

    EXPECT_EQ(text, "aZ" + std::string(52, 'q'));
    EXPECT_EQ(t.host.beeps(), 1);
    // The block ends in column 68, x 536 to 543, inside the box.
    EXPECT_EQ(blockColumns(), std::vector<int>{68});
    EXPECT_EQ(std::pair(t.screen.cursorRow(), t.screen.cursorColumn()), std::pair(15, 68));
    // The strip between the last block and the edge of the box must still be black, with the dark
    // bevel beginning at x 550.
    for (int x = 544; x <= 549; ++x) EXPECT_EQ(t.screen.pixel(x, 200), 0);
    EXPECT_EQ(t.screen.pixel(550, 200), 8);
}

// The editor takes its row and column from the cursor and not from the prompt's box: after one
// letter from column 70, the block stands in column 71 of the same row.
TEST_F(PromptTest, EditorStartsWhereverTheCursorStands) {
    t.screen.setTextCursor(3, 70);
    t.host.addKeys({"x", "\r"});
    EXPECT_EQ(editLine(program, 54), "x");
    EXPECT_TRUE(cellIs(3, 71, 7));
    EXPECT_EQ(t.screen.cursorColumn(), 71);
}

}  // namespace
}  // namespace kova
