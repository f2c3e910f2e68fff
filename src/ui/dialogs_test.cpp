// SPDX-License-Identifier: Apache-2.0
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "screen/keys.h"
#include "testing/test_program.h"
#include "ui/dialog_box.h"

namespace kova {
namespace {

// Forwards to the headless host and notes, at every beep, whether the
// dialog's upper-left bevel corner is already on screen.
class BeepProbe final : public Host {
public:
    // Keeps references only, so the host and the screen must outlive the probe.
    BeepProbe(HeadlessHost& inner, Screen& screen) : inner_(inner), screen_(screen) {}
    std::string pollKey() override { return inner_.pollKey(); }
    void beep() override {
        // Forwarded before sampling, so the headless host's own count of beeps stays right.
        inner_.beep();
        // Colour 7 is the light upper-left bevel. One entry is added per beep, so the vector's
        // length also tells how often the dialog beeped.
        boxDrawnAtBeep.push_back(screen_.pixel(probeX, probeY) == 7);
    }
    void keepAlive() override {}
    void reportFatal(const std::string&) override {}

    // Set by each test before the dialog runs, to two pixels left of and above the expected box.
    int probeX = 0, probeY = 0;
    std::vector<bool> boxDrawnAtBeep;

private:
    HeadlessHost& inner_;
    Screen& screen_;
};

// The defaults describe an ordinary white line in font 2, so the expected lists spell out font and
// colour only where they differ, as for the yellow heading.
struct Line {
    double y;
    std::string text;
    int font = 2;
    int colour = 15;
};

class DialogsTest : public ::testing::Test {
protected:
    // Colour 9 is what an erased box must leave behind, so the tests can tell a cleaned area from
    // a drawn one by pixel.
    DialogsTest() { t.screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, 9); }

    FakeFontKit& fonts() { return *t.fake(); }

    // The visible copy of each line drawn so far (the third of each group of
    // three draws), checking that the shadow copies are black.
    std::vector<Line> visibleLines(std::size_t firstCall = 0, std::size_t endCall = SIZE_MAX) {
        std::vector<FakeFontKit::Call> draws;
        // Font selections are recorded among the calls too and are skipped here, as they would
        // upset the grouping by three. The clamp makes the default end mean every call so far.
        for (std::size_t i = firstCall; i < std::min(endCall, fonts().calls.size()); ++i)
            if (fonts().calls[i].op == "draw") draws.push_back(fonts().calls[i]);
        std::vector<Line> out;
        // A group short of three draws at the end is left out rather than read past the end.
        for (std::size_t i = 0; i + 2 < draws.size(); i += 3) {
            const auto& shown = draws[i + 2];
            EXPECT_EQ(draws[i].colour, 0) << shown.text;
            EXPECT_EQ(draws[i + 1].colour, 0) << shown.text;
            const int width = static_cast<int>(shown.text.size()) * fonts().charWidth[shown.font];
            // The visible copy lies two pixels left of the true centre and two above the nominal
            // y. A line of 43 characters at 8 pixels is 344 wide and starts at 318 - 172 = 146.
            EXPECT_DOUBLE_EQ(shown.x, 318.0 - width / 2.0) << shown.text;
            // Adding 2 gives back the y passed to the dialog, so expected lines can be written
            // with the dialog's own numbers.
            out.push_back({shown.y + 2, shown.text, shown.font, shown.colour});
        }
        return out;
    }

    // Both corners are included. A pixel read as -1 passes as well as one of the wanted colour.
    bool regionIs(int x1, int y1, int x2, int y2, int colour) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                if (t.screen.pixel(x, y) != colour && t.screen.pixel(x, y) != -1) return false;
        return true;
    }

    // Declared before probe and program, which are built from references to its members; members
    // are initialised in order of declaration.
    TestProgram t;
    BeepProbe probe{t.host, t.screen};
    // Built here with the probe as its host, so that every beep made by a dialog passes through
    // it.
    Program program{Platform{t.screen, probe, t.files, *t.fontKit, t.commands}};
};

// Lets EXPECT_EQ compare whole vectors of lines. Exact comparison of y works because the positions
// are small whole numbers, which a double holds without error.
bool operator==(const Line& a, const Line& b) {
    return a.y == b.y && a.text == b.text && a.font == b.font && a.colour == b.colour;
}
// GoogleTest finds this by its name and argument type and uses it to print the lines of a failed
// comparison.
void PrintTo(const Line& l, std::ostream* os) {
    *os << l.y << " \"" << l.text << "\" font " << l.font << " colour " << l.colour;
}

// One dialog with everything it should show. The keys must be used up exactly, the last of them
// being the one that ends the dialog.
struct FixedCase {
    const char* name;
    std::function<std::optional<Answer>(Program&)> run;
    int top, bottom, left, right, fill;
    bool beepBeforeBox;
    std::vector<Line> lines;
    std::vector<std::string> keys;
    std::optional<Answer> answer;  // none for a message
};

// Returned by the lambdas of plain messages, so they can share one comparison with the question
// that yields an answer.
const std::optional<Answer> noAnswer;

// Runs each dialog against the same sequence of checks: the screen at the first key, the beep, the
// shared box, and the clean background afterwards. The question gets an unrelated key first, which
// it must drop before the "n" counts.
TEST_F(DialogsTest, FixedDialogsDrawTheirBoxLinesAndBeepThenWaitAndErase) {
    const std::vector<FixedCase> cases = {
        {"illegalCharacterMessage",
         [](Program& p) {
             showDialog(p, illegalCharacterMessage);
             return noAnswer;
         },
         140,
         188,
         140,
         500,
         1,
         true,
         {{150, "Illegal character detected in filename"}, {165, "Press any key to continue..."}},
         {extendedKey(59)},
         noAnswer},
        {"pathNotFoundMessage",
         [](Program& p) {
             showDialog(p, pathNotFoundMessage);
             return noAnswer;
         },
         150,
         193,
         160,
         489,
         1,
         false,
         {{155, "Specified path does not exist"}, {174, "Press any key to continue..."}},
         {"\r"},
         noAnswer},
        {"noTableLoadedMessage",
         [](Program& p) {
             showDialog(p, noTableLoadedMessage);
             return noAnswer;
         },
         128,
         188,
         90,
         550,
         1,
         false,
         {{135, "No encryption table is loaded into memory for"},
          {150, "this operation. Load or create a table, then "},
          {165, "rerun this option. Press any key to continue."}},
         {"x"},
         noAnswer},
        {"confirmReplaceTable",
         [](Program& p) { return std::optional(confirmReplaceTable(p)); },
         120,
         240,
         90,
         550,
         4,
         false,
         {{135, "W A R N I N G !", 1, 14},
          {170, "An encryption table is already loaded into memory"},
          {190, "and will be over written if you continue. Do you "},
          {210, "wish to proceed with this operation? (Y/N):"}},
         {"x", "n"},
         Answer::no},
        // Sized from the wider line: 43 characters of 8 pixels.
        {"showMessage",
         [](Program& p) {
             // The wider line is 344 pixels, so the edges are 320 - 172 - 15 = 133 and 335 + 172 =
             // 507.
             showMessage(p, {"This file is not a valid translation table.", "Press any key to continue..."});
             return noAnswer;
         },
         150,
         193,
         133,
         507,
         1,
         false,
         {{155, "This file is not a valid translation table."}, {174, "Press any key to continue..."}},
         {" "},
         noAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a plain background and empty records, so nothing left by the case
        // before can satisfy a check.
        t.screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, 9);
        fonts().clear();
        probe.boxDrawnAtBeep.clear();
        probe.probeX = c.left - 2;
        probe.probeY = c.top - 2;
        const int beepsBefore = t.host.beeps();
        t.host.addKeys(c.keys);
        std::size_t callsAtKey = 0;
        bool boxShownAtKey = false;
        t.host.onKey([&](const std::string&) {
            // Only the first key is sampled. A nonzero count marks it as done, since the dialogs
            // have drawn their lines by then.
            if (callsAtKey) return;
            callsAtKey = fonts().calls.size();
            // Light bevel at the upper left, dark bevel at the lower right and the fill just
            // inside: together they show that the box stands complete while the dialog waits.
            boxShownAtKey = t.screen.pixel(c.left - 2, c.top - 2) == 7 &&
                            t.screen.pixel(c.right + 2, c.bottom + 2) == 8 &&
                            t.screen.pixel(c.left + 1, c.top + 1) == c.fill;
        });

        EXPECT_EQ(c.run(program), c.answer);
        // The handler holds references to locals of this loop pass, so it is taken off before they
        // go out of scope.
        t.host.onKey(nullptr);

        EXPECT_EQ(t.host.beeps() - beepsBefore, 1);
        // Comparing with a vector of one element checks both that there was a single beep and on
        // which side of the drawing it fell.
        EXPECT_EQ(probe.boxDrawnAtBeep, std::vector<bool>{!c.beepBeforeBox});
        EXPECT_TRUE(boxShownAtKey);
        // Limited to the calls before the first key, because the illegal-character dialog draws
        // its lines again afterwards in the fill colour.
        EXPECT_EQ(visibleLines(0, callsAtKey), c.lines);
        const DialogBox& box = program.dialogBox;
        EXPECT_EQ(std::vector<int>({box.top, box.bottom, box.left, box.right, box.fillColour}),
                  std::vector<int>({c.top, c.bottom, c.left, c.right, c.fill}));
        EXPECT_EQ(t.host.keysLeft(), 0u);
        // Reaches two pixels beyond the box on each side, so a bevel left standing would fail.
        EXPECT_TRUE(regionIs(c.left - 2, c.top - 2, c.right + 2, c.bottom + 2, 9));
        EXPECT_EQ(fonts().currentFont(), 2);
    }
}

TEST_F(DialogsTest, IllegalCharacterBlanksItsLinesIntoTheFillBeforeErasing) {
    // Dropping the records when the key arrives leaves only what is drawn after it.
    t.host.onKey([&](const std::string&) { fonts().clear(); });
    t.host.addKey("x");
    showDialog(program, illegalCharacterMessage);
    const auto draws = fonts().draws();
    // Two lines of three copies each. Shadows and visible copies alike must be in colour 1, or a
    // trace would show against the fill.
    ASSERT_EQ(draws.size(), 6u);
    for (const auto& d : draws) EXPECT_EQ(d.colour, 1) << d.text;
    EXPECT_EQ(draws[0].text, "Illegal character detected in filename");
    EXPECT_EQ(draws[5].text, "Press any key to continue...");
}

// Both name dialogs, sized by w, the wider of the name and the message.
struct NameCase {
    // Pixels per character in font 2. At 1, the length of a name is its width, which makes odd
    // widths easy to set up.
    int charWidth2;
    std::string name;
    int font;  // used for both lines
    // A left edge of -1 is a marker: the test then works out both edges from the message. No real
    // case has that value.
    int left, right;
};

// Width 301 gives 154.5 and 485.5, width 303 gives 153.5 and 486.5, and both must end at 154 and
// 486. Rounding halves upwards would move some of these edges by a pixel.
TEST_F(DialogsTest, NameDialogsSizeTheirBoxByTheWiderLineRoundedHalfToEven) {
    const std::vector<NameCase> cases = {
        {1, std::string(300, 'a'), 2, 155, 485},
        {1, std::string(301, 'a'), 2, 154, 486},
        {1, std::string(302, 'a'), 2, 154, 486},
        {1, std::string(303, 'a'), 2, 154, 486},
        {1, std::string(620, 'a'), 2, -5, 645},
        {8, "", 2, -1, -1},                      // the message alone decides
        {8, std::string(79, 'b'), 2, -11, 651},  // 632 pixels still fit font 2
        {8, std::string(80, 'b'), 3, 65, 575},   // 640 do not: 480 in font 3
        {8, "c:\\dir\\" + std::string(73, 'q'), 3, 65, 575},
    };
    for (const bool overwrite : {true, false}) {
        const std::string message =
            overwrite ? "already exist. Continue? (Y/N):" : "does not exist. Press any key to continue...";
        for (const auto& c : cases) {
            SCOPED_TRACE((overwrite ? "confirmOverwrite " : "showFileNotFound ") +
                         std::to_string(c.name.size()));
            fonts().charWidth[2] = c.charWidth2;
            fonts().clear();
            t.screen.fillBox(0, 0, screenWidth - 1, screenHeight - 1, 9);
            t.host.addKey(overwrite ? "y" : "x");
            std::string shown = c.name;
            // The dialogs show names in capitals. The cast matters because toupper is undefined
            // for a negative char.
            for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            int left = c.left, right = c.right;
            if (left == -1) {  // sized by the message in font 2
                // The width is a multiple of 8, so halving it is exact. The 31 characters of the
                // overwrite question make 248 pixels and edges of 181 and 459.
                const int w = static_cast<int>(message.size()) * c.charWidth2;
                left = 320 - w / 2 - 15;
                right = 335 + w / 2;
            }
            probe.probeX = left - 2;
            probe.probeY = 138;

            if (overwrite)
                EXPECT_EQ(confirmOverwrite(program, c.name), Answer::yes);
            else
                showFileNotFound(program, c.name);

            const DialogBox& box = program.dialogBox;
            EXPECT_EQ(std::vector<int>({box.top, box.bottom, box.left, box.right, box.fillColour}),
                      std::vector<int>({140, overwrite ? 189 : 188, left, right, 1}));
            EXPECT_EQ(visibleLines(), (std::vector<Line>{{147, shown, c.font}, {167, message, c.font}}));
            EXPECT_EQ(fonts().currentFont(), 2);
            // The bevel corner sits at left - 2, so it is on the screen only from left = 2 on. For
            // the boxes starting at -5 and -11 the probe cannot see it and must record false.
            EXPECT_EQ(probe.boxDrawnAtBeep.back(), left >= 2) << "the beep comes after the box";
            // Only the question leaves its box for the caller.
            const int inside = t.screen.pixel(std::max(left, 0) + 1, 141);
            EXPECT_EQ(inside, overwrite ? 1 : 9);
        }
    }
}

// With no font, textWidth gives -1, so no name counts as too wide and every box gets the same
// edges: 305.5 and 334.5, rounded to 306 and 334.
TEST_F(DialogsTest, WithoutFontsTheBoxesShrinkAroundTheCentre) {
    FakeFontKit none(&t.screen, false);
    Program bare{Platform{t.screen, t.host, t.files, none, t.commands}};
    const auto edges = [&] { return std::vector<int>{bare.dialogBox.left, bare.dialogBox.right}; };
    const std::vector<int> expected{306, 334};
    // One key for each of the three dialogs, in the order they are called.
    t.host.addKeys({"x", "n", "x"});
    showFileNotFound(bare, "abc");
    EXPECT_EQ(edges(), expected);
    EXPECT_EQ(confirmOverwrite(bare, std::string(54, 'z')), Answer::no);
    EXPECT_EQ(edges(), expected);
    showMessage(bare, {"Source and target are the same file.", "Press any key to continue..."});
    EXPECT_EQ(edges(), expected);
    EXPECT_EQ(t.host.beeps(), 3);
}

// Besides the answer, each case checks how many keys remain: a key behind the deciding one must
// stay queued for whoever asks next.
TEST_F(DialogsTest, AskYesNoTakesOnlyYAndNInEitherCase) {
    const struct {
        std::vector<std::string> keys;
        Answer answer;
        std::size_t left;
    } cases[] = {
        {{"y"}, Answer::yes, 0},
        {{"N", "Y"}, Answer::no, 1},  // a key typed ahead answers at once
        {{"a", "\r", "\x1b", " ", "1", extendedKey('Y'), extendedKey('n'), extendedKey(21), "n"},
         Answer::no,
         0},
        {{extendedKey(49), "Y"}, Answer::yes, 0},
    };
    for (const auto& c : cases) {
        t.host.addKeys(c.keys);
        EXPECT_EQ(askYesNo(program), c.answer);
        EXPECT_EQ(t.host.keysLeft(), c.left);
        while (t.host.keysLeft()) t.host.pollKey();
    }
    EXPECT_EQ(t.host.beeps(), 0);
    // The question only reads keys; drawing the text and beeping belong to the dialogs that call
    // it.
    EXPECT_TRUE(fonts().calls.empty());
}

}  // namespace
}  // namespace kova
