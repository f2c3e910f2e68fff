// SPDX-License-Identifier: Apache-2.0
#include "app/main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_program.h"
#include "testing/typing.h"

namespace kova {
namespace {

// Feeds scripted keys to mainMenu and checks the returned option, the highlight it leaves, the
// beeps and the drawing. The fixture prepares a background and an empty call log, which the menu
// then draws over and adds to. Scripted cases judge the finished screen by its pixels, while the
// last test follows the recorded text draws one by one, in order.
const std::string escape = "\x1b", enter = "\r";

// The menu drawn over the background the banner leaves, font 2 current.
class MainMenuTest : public ::testing::Test {
protected:
    MainMenuTest() {
        // Must come before the menu runs: optionLinesErased takes colour 9 to mean nothing is
        // left, shadows included.
        tp.screen.floodFill(320, 175, 9, 9);
        tp.fontKit->selectFont(2);
        // Drops the selectFont call just made, since the last test expects no select in the log.
        fake().clear();
    }
    FakeFontKit& fake() { return *tp.fake(); }

    // The colour of option n's visible text, read off the screen.
    int optionColour(int n) const { return tp.screen.pixel(223, 25 * n + 93); }
    // The box reaches past the option lines, whose visible copies start at x 223 and at y 118 to
    // 218, but ends above the help text at y 298.
    bool optionLinesErased() const {
        for (int y = 110; y < 240; ++y)
            for (int x = 215; x < 460; ++x)
                if (tp.screen.pixel(x, y) != 9) return false;
        return true;
    }
    // One pixel of colour 11 is enough, so this shows that some help text survived the erase, not
    // that both lines are whole.
    bool helpLinesShown() const {
        for (int y = 296; y < 330; ++y)
            for (int x = 0; x < 640; ++x)
                if (tp.screen.pixel(x, y) == 11) return true;
        return false;
    }

    TestProgram tp;
};

// One run of the menu: start is the highlight passed in, and the fields after keys are what must
// come out. highlight and result are separate because Escape returns 5 without moving the
// highlight.
struct MenuScript {
    const char* name;
    int start;
    std::vector<std::string> keys;
    int highlight, result, beeps;
    bool erased;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MenuScript. Failures then show the case name instead of raw bytes.
void PrintTo(const MenuScript& c, std::ostream* os) { *os << c.name; }

class MainMenuScriptTest : public MainMenuTest, public ::testing::WithParamInterface<MenuScript> {};

TEST_P(MainMenuScriptTest, EndsWithHighlightResultBeepsAndScreen) {
    const MenuScript& s = GetParam();
    tp.host.addKeys(s.keys);
    int highlight = s.start;
    const int result = mainMenu(tp.program, highlight);
    EXPECT_EQ(highlight, s.highlight);
    EXPECT_EQ(result, s.result);
    EXPECT_EQ(tp.host.beeps(), s.beeps);
    EXPECT_EQ(tp.host.keysLeft(), 0u) << "the menu closed early";
    EXPECT_EQ(optionLinesErased(), s.erased);
    EXPECT_TRUE(helpLinesShown());
    // After an erase the option pixels are all background, so the colours can be compared only
    // when the lines remain.
    if (!s.erased) {
        for (int n = 1; n <= 5; ++n) EXPECT_EQ(optionColour(n), n == s.highlight ? 15 : 2) << "option " << n;
    }
    EXPECT_EQ(fake().currentFont(), 2);
}

// In these scripts ext('P') is Down, ext('H') Up, ext('M') Right, ext('K') Left, ext('G') Home and
// ext('O') End. OtherKeysBeep expects 7 because each key before Enter beeps once and Enter does
// not.
INSTANTIATE_TEST_SUITE_P(
    Keys, MainMenuScriptTest,
    ::testing::Values(
        MenuScript{"EnterOnOne", 1, {enter}, 1, 1, 0, true},
        MenuScript{"DownFromFiveWrapsToOne", 5, {ext('P'), enter}, 1, 1, 0, true},
        MenuScript{"UpFromOneWrapsToFive", 1, {ext('H'), enter}, 5, 5, 0, false},
        MenuScript{"RightAndLeftActAsDownAndUp", 2, {ext('M'), ext('M'), ext('K'), enter}, 3, 3, 0, true},
        MenuScript{"HomeAndEnd", 3, {ext('G'), ext('O'), ext('G'), enter}, 1, 1, 0, true},
        MenuScript{"EndThenEnterLeavesLines", 2, {ext('O'), enter}, 5, 5, 0, false},
        MenuScript{"DigitMovesOnlyEnterActs", 1, {"3", enter}, 3, 3, 0, true},
        MenuScript{"DigitsInTurn", 1, {"5", "2", "4", enter}, 4, 4, 0, true},
        MenuScript{"LowerCaseLetter", 1, {"e", enter}, 3, 3, 0, true},
        MenuScript{"LettersOfCledt", 1, {"T", "l", "D", "c", enter}, 1, 1, 0, true},
        MenuScript{"LetterTEndsOnFive", 1, {"t", enter}, 5, 5, 0, false},
        MenuScript{"EscapeOnThreeErases", 3, {escape}, 3, 5, 0, true},
        MenuScript{"EscapeOnFiveLeavesLines", 5, {escape}, 5, 5, 0, false},
        MenuScript{"EscapeAfterMoving", 1, {ext('P'), ext('P'), escape}, 3, 5, 0, true},
        MenuScript{"PlainCursorLettersDoNothing",
                   2,
                   {"p", "m", "h", "k", "g", "o", "P", "M", "H", "K", "G", "O", enter},
                   2,
                   2,
                   0,
                   true},
        MenuScript{"OtherKeysBeep", 4, {"x", " ", "0", "6", "\t", ext(';'), ext('S'), enter}, 4, 4, 7, true},
        // The key string is upper-cased before the extended marker goes.
        MenuScript{"AltF8ActsAsEnd", 1, {ext('o'), enter}, 5, 5, 0, false},
        MenuScript{"AltF1ActsAsUp", 1, {ext('h'), enter}, 5, 5, 0, false},
        MenuScript{"F9HighlightsOne", 3, {ext('C'), enter}, 1, 1, 0, true},
        MenuScript{"F10HighlightsFour", 1, {ext('D'), enter}, 4, 4, 0, true},
        // No caller passes these; they must not index past the options.
        MenuScript{"HighlightZeroOpensOnOne", 0, {ext('H'), enter}, 5, 5, 0, false},
        MenuScript{"HighlightNineOpensOnOne", 9, {enter}, 1, 1, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainMenuTest, WaitsThroughEmptyPolls) {
    // An empty poll must not count as a key: nextKey loops past it, so only the 2 and Enter act.
    tp.host.setIdlePollsAllowed(50);
    tp.host.addKeys({"2", enter});
    int highlight = 1;
    EXPECT_EQ(mainMenu(tp.program, highlight), 2);
}

TEST_F(MainMenuTest, OpensAtTheGivenPointsAndRecoloursOnlyTheVisibleCopies) {
    tp.host.addKeys({ext('P'), enter});
    int highlight = 2;
    mainMenu(tp.program, highlight);
    const auto draws = fake().draws();
    // Five options in three copies, two help lines in three copies, two recolours for Down, two
    // for Enter, then fifteen draws to erase. ASSERT stops the test here, because the fixed
    // indices below rely on this count.
    ASSERT_EQ(draws.size(), 15u + 6u + 2u + 2u + 15u);

    const char* texts[] = {"1) Create Translation Table", "2) Load Translation Table  ",
                           "3) Encrypt a file          ", "4) Decrypt a file          ",
                           "5) Terminate program       "};
    for (int n = 1; n <= 5; ++n) {
        const double y = 25 * n + 95;
        const int colour = n == 2 ? 15 : 2;
        for (int copy = 0; copy < 3; ++copy) {
            // Each option takes three consecutive draws, shadows first: option 2 fills 3 to 5, and
            // its white copy is draw 5.
            const auto& d = draws[3 * (n - 1) + copy];
            EXPECT_EQ(d.text, texts[n - 1]);
            EXPECT_EQ(d.x, 225 - copy);
            EXPECT_EQ(d.y, y - copy);
            EXPECT_EQ(d.colour, copy == 2 ? colour : 0);
        }
    }
    // The help lines follow the 15 option draws, so their visible copies are draws 17 and 20, each
    // 2 above the given y of 300 or 315.
    EXPECT_EQ(draws[17].text, "Use the arrow or number keys to highlight option");
    EXPECT_EQ(draws[17].y, 298);
    EXPECT_EQ(draws[17].colour, 11);
    EXPECT_EQ(draws[20].text, "and then press the <Enter> key to activate.");
    EXPECT_EQ(draws[20].y, 313);

    // Down: option 2 back to green, option 3 white; Enter: option 3 both times.
    struct Recolour {
        int option, colour;
    } recolours[] = {{2, 2}, {3, 15}, {3, 2}, {3, 15}};
    // The recolours start at 15 + 6 = 21. Enter adds a pair too, because the loop recolours after
    // the key that ends it.
    for (int i = 0; i < 4; ++i) {
        const auto& d = draws[21 + i];
        EXPECT_EQ(d.text, texts[recolours[i].option - 1]);
        EXPECT_EQ(d.x, 223);
        EXPECT_EQ(d.y, 25 * recolours[i].option + 93);
        EXPECT_EQ(d.colour, recolours[i].colour);
    }
    // The erase covers the shadow copies as well, so all fifteen draws carry the background
    // colour.
    for (std::size_t i = 25; i < draws.size(); ++i) EXPECT_EQ(draws[i].colour, 9);
    for (const auto& call : fake().calls)
        EXPECT_NE(call.op, "select") << "the menu draws in the current font";
}

}  // namespace
}  // namespace kova
