// SPDX-License-Identifier: Apache-2.0
#include "platform/command_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_program.h"
#include "text/cell_font.h"

namespace kova {
namespace {

// Runs command lines against a scripted host and an in-memory screen. The fixture registers one
// program, "list", which records the arguments of each call, so a test can tell whether it ran and
// with which words. Unknown names are judged by the painted cells, the cursor and the keys left
// over.
class CommandInterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test.screen.setScreenMode(ScreenMode::text);
        test.commands.registerProgram("list", [this](Platform&, const std::vector<std::string>& arguments) {
            calls.push_back(arguments);
        });
    }
    void run(std::string_view line) { test.commands.runCommand(test.program.platform, line); }

    // Whether the cells from (row, column) on were painted in the colours 7
    // on 0, with some pixel in 7 once the cell font has letters.
    bool showsText(int row, int column, int cells) const {
        // Starts true when the font has no letters, which leaves just the colour check.
        bool lit = !cellFontHas(U'B');
        // Rows and columns count from 1 and pixels from 0, so row 3 starts at 2 * cellHeight.
        for (int y = (row - 1) * cellHeight; y < row * cellHeight; ++y)
            for (int x = (column - 1) * cellWidth; x < (column - 1 + cells) * cellWidth; ++x) {
                const int colour = test.screen.pixel(x, y);
                if (colour != 0 && colour != 7) return false;
                lit = lit || colour == 7;
            }
        return lit;
    }

    TestProgram test;
    std::vector<std::vector<std::string>> calls;
};

TEST_F(CommandInterpreterTest, RunsABuiltInProgramByNameInAnyCase) {
    struct Case {
        std::string line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"LIST C:\\KOVAFILE.QVX", {"C:\\KOVAFILE.QVX"}},
        {"list", {}},
        {"  LiSt   a  b ", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        calls.clear();
        run(c.line);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.arguments);
    }
    EXPECT_EQ(test.host.keysLeft(), 0u);
}

TEST_F(CommandInterpreterTest, UnknownNameShowsTheMessageUntilAKeyIsPressed) {
    test.screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, 4);  // not a colour of the message
    test.screen.setTextColours(14, 1);                                // the message sets its own
    test.screen.setTextCursor(3, 5);
    test.host.setIdlePollsAllowed(20);
    test.host.addKeys({"x", "left for later"});
    run("LISTING C:\\KOVAFILE.QVX");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(test.host.keysLeft(), 1u);  // exactly one key was taken
    EXPECT_EQ(test.screen.cursorRow(), 3);
    EXPECT_EQ(test.screen.cursorColumn(), 5 + 24);
    EXPECT_TRUE(showsText(3, 5, 24));
}

TEST_F(CommandInterpreterTest, UnknownNameKeepsPollingWhileNoKeyArrives) {
    test.host.setIdlePollsAllowed(50);
    // No key is scripted, so the wait ends only when the host runs out of allowed idle polls and
    // throws.
    EXPECT_THROW(run("NOSUCH"), ScriptExhausted);
}

TEST_F(CommandInterpreterTest, NoShellIsInvolved) {
    const auto marker = test.drive / "MARKER";
    // The unknown "touch" takes one key to dismiss its message; LIST needs none.
    test.host.addKeys({"x", "x"});
    run("touch " + marker.string());
    run("LIST x; touch " + marker.string());
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(calls.size(), 1u);
    // The semicolon stays part of its word, and what follows it are plain arguments.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"x;", "touch", marker.string()}));
}

TEST_F(CommandInterpreterTest, EmptyLineDoesNothing) {
    run("   ");
    EXPECT_TRUE(calls.empty());
    // The cursor has not moved, so no message was printed.
    EXPECT_EQ(test.screen.cursorColumn(), 1);
}

}  // namespace
}  // namespace kova
