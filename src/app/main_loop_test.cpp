// SPDX-License-Identifier: Apache-2.0
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "testing/test_program.h"
#include "testing/typing.h"
#include "ui/banner.h"

namespace kova {
namespace {

// Runs start-up and the main loop on an in-memory screen with scripted keys. The onKey hook looks
// at the screen as a key arrives, before the program acts on it, so the expected values describe
// what the user saw when pressing that key. Fake fonts record each draw, which lets positions be
// computed from their character widths; one test uses the real font file instead. Each script has
// to end the loop itself, by Escape at the menu or by option 5.
const std::string escape = "\x1b", enter = "\r";

using Frame = std::vector<std::uint8_t>;
// Copies the pixels, one byte each and row after row, because the program goes on drawing on the
// same screen after the hook returns.
Frame frameOf(const Screen& screen) {
    return Frame(screen.pixels(), screen.pixels() + screenWidth * screenHeight);
}
int pixelOf(const Frame& frame, int x, int y) { return frame[y * screenWidth + x]; }

// The option whose visible text is bright white, 0 if none.
int highlightOnScreen(const Screen& screen) {
    // Option n is probed at row 25n + 93, so 118 for the first and 218 for the fifth. A second
    // bright option turns the result into -1, which matches no expected value.
    int found = 0;
    for (int n = 1; n <= 5; ++n)
        if (screen.pixel(223, 25 * n + 93) == 15) found = found ? -1 : n;
    return found;
}

// 0 while a command's prompt box is on screen, else the highlight.
int menuStateOnScreen(const Screen& screen) {
    // The background at this point is light blue, so black there means a prompt box. It is tested
    // first, so that option pixels still visible around the box don't count.
    return screen.pixel(91, 193) == 0 ? 0 : highlightOnScreen(screen);
}

// Passes everything to the fake, noting what start-up asks to be loaded.
class LoadRecorder final : public FontKit {
public:
    // Keeps a reference, so the fake has to outlive the recorder.
    explicit LoadRecorder(FakeFontKit& inner) : inner_(inner) {}
    int registerFonts(std::string_view path) override {
        // Stored as a string of its own, since the view may not outlast the call.
        registered.emplace_back(path);
        return inner_.registerFonts(path);
    }
    int loadFonts(std::string_view spec) override {
        loaded.emplace_back(spec);
        return inner_.loadFonts(spec);
    }
    void selectFont(int n) override { inner_.selectFont(n); }
    void setTextColour(int colour) override { inner_.setTextColour(colour); }
    int textWidth(std::string_view text) override { return inner_.textWidth(text); }
    int drawText(double x, double y, std::string_view text) override { return inner_.drawText(x, y, text); }
    std::vector<std::string> registered, loaded;

private:
    FakeFontKit& inner_;
};

TEST(StartUpTest, EmptiesTheTableLoadsFontsAndDrawsTheBanner) {
    TestProgram tp;
    LoadRecorder fonts(*tp.fake());
    // Shares the screen, host, files and commands of tp, but its font calls go through the
    // recorder.
    Program program(Platform{tp.screen, tp.host, tp.files, fonts, tp.commands});
    // Each field starts with a wrong value, so the checks below can pass only if startUp itself
    // resets it.
    program.table.encodeTable.fill(7);
    program.table.decodeTable.fill(3);
    program.currentHeader = "QVX-KOVAKEYS.TBL    ";
    program.menuChoice = 4;
    tp.screen.setScreenMode(ScreenMode::text);

    startUp(program);

    for (int i = 0; i < 256; ++i) {
        // -1 marks an entry without a translation; 0 would not do, being a valid byte.
        ASSERT_EQ(program.table.encodeTable[i], -1);
        ASSERT_EQ(program.table.decodeTable[i], -1);
    }
    EXPECT_EQ(program.currentHeader, "QVX-KOVA            ");
    EXPECT_EQ(program.currentHeader.size(), 20u);
    EXPECT_EQ(program.menuChoice, 1);
    EXPECT_EQ(fonts.registered, std::vector<std::string>{"c:\\bc7\\src\\helvb.fon"});
    EXPECT_EQ(fonts.loaded, std::vector<std::string>{"n6/n4/n2"});
    EXPECT_EQ(tp.screen.screenMode(), ScreenMode::graphics);
    EXPECT_EQ(tp.fake()->currentFont(), 2);

    // Each banner line centred in its own font: its visible copy last, in
    // its colour, over two black shadow copies.
    struct Line {
        std::string_view text;
        int font;
        double y;
        int colour;
    } lines[] = {{"L o r v a n e   P r o d u c t i o n s", 1, 10, 11},
                 {"Kovashield  2.0", 2, 40, 14},
                 {bannerNotice, 3, 58, 14}};
    const auto draws = tp.fake()->draws();
    // Three lines with three copies each; copy c of line i is draws[3 * i + c].
    ASSERT_EQ(draws.size(), 9u);
    for (int i = 0; i < 3; ++i) {
        const Line& line = lines[i];
        // Half the text's width to the left of the middle, 320. The first line has 37 characters,
        // so at 8 pixels each it would start at 320 - 148 = 172.
        const double x =
            320.0 - static_cast<double>(line.text.size() * tp.fake()->charWidth[line.font]) / 2.0;
        // Each copy lies one pixel further left and up: the first line is drawn at y 10 and 9 in
        // black, then at 8 in its colour.
        for (int copy = 0; copy < 3; ++copy) {
            const auto& d = draws[3 * i + copy];
            EXPECT_EQ(d.text, line.text);
            EXPECT_EQ(d.font, line.font);
            EXPECT_EQ(d.x, x - copy);
            EXPECT_EQ(d.y, line.y - copy);
            EXPECT_EQ(d.colour, copy == 2 ? line.colour : 0);
        }
    }
}

TEST(StartUpTest, BannerLinesFitTheScreenInTheRealFonts) {
    if (!std::filesystem::exists(std::filesystem::path(KOVA_SOURCE_DIR) / "data" / "helvb.fon"))
        GTEST_SKIP() << "the program's font file is not built yet";
    TestProgram tp(true);
    startUp(tp.program);
    FontKit& fonts = *tp.fontKit;
    const std::pair<int, std::string_view> lines[] = {
        {1, "L o r v a n e   P r o d u c t i o n s"}, {2, "Kovashield  2.0"}, {3, bannerNotice}};
    for (const auto& [font, text] : lines) {
        fonts.selectFont(font);
        const int width = fonts.textWidth(text);
        // A font that failed to load could give width 0, which the upper limit alone would let
        // through.
        EXPECT_GT(width, 0) << text;
        // On the 640-pixel screen a centred line of 600 leaves 20 pixels on each side.
        EXPECT_LE(width, 600) << text;
    }
    fonts.selectFont(2);
}

// The start screen as the user first sees it, read when the first key arrives.
TEST(MainLoopTest, FirstScreenShowsBannerRulesAndMenuOnLightBlue) {
    TestProgram tp;
    Frame first;
    tp.host.onKey([&](const std::string&) {
        // Later keys must not replace the frame taken at the first one.
        if (first.empty()) first = frameOf(tp.screen);
    });
    tp.host.addKey(escape);
    mainLoop(tp.program);
    // Stops here if no key was ever asked for, as the probes would read outside an empty frame.
    ASSERT_FALSE(first.empty());

    const FakeFontKit& fake = *tp.fake();
    // The visible copy lies 2 pixels left of the centred position; with characters 8 wide that is
    // 320 - 148 - 2 = 170.
    const int titleX = roundHalfEven(320.0 - 37 * fake.charWidth[1] / 2.0 - 2);
    // Edges are probed in pairs, the last pixel inside and the first outside. The rule covers x 60
    // to 580 in row 75, its shadow 61 to 581 in row 76.
    struct Probe {
        const char* what;
        int x, y, colour;
    } probes[] = {
        {"top left", 0, 0, 9},
        {"bottom right", 639, 349, 9},
        {"title", titleX, 8, 11},
        {"left of title", titleX - 1, 8, 9},
        {"rule start", 60, 75, 14},
        {"rule end", 580, 75, 14},
        {"before rule", 59, 75, 9},
        {"after rule", 581, 75, 9},
        {"rule shadow start", 61, 76, 0},
        {"rule shadow end", 581, 76, 0},
        {"before rule shadow", 60, 76, 9},
        {"after rule shadow", 582, 76, 9},
        {"below rules", 320, 77, 9},
        {"option 1 highlighted", 223, 118, 15},
        {"option 1 shadow", 231, 132, 0},
        {"option 2", 223, 143, 2},
        {"option 3", 223, 168, 2},
        {"option 4", 223, 193, 2},
        {"option 5", 223, 218, 2},
        {"left of options", 222, 118, 9},
        {"help line 1", roundHalfEven(320.0 - 48 * fake.charWidth[2] / 2.0 - 2), 298, 11},
        {"help line 2", roundHalfEven(320.0 - 43 * fake.charWidth[2] / 2.0 - 2), 313, 11},
    };
    for (const Probe& p : probes) EXPECT_EQ(pixelOf(first, p.x, p.y), p.colour) << p.what;
}

// highlightSeen needs one entry per key, with 0 where a prompt box is up.
struct LoopScript {
    const char* name;
    std::vector<std::string> keys;
    std::vector<int> highlightSeen;  // on screen as each key arrives
};
// GoogleTest finds this by its name and argument type, and prints the script's name instead of its
// raw bytes.
void PrintTo(const LoopScript& s, std::ostream* os) { *os << s.name; }

class MainLoopScriptTest : public ::testing::TestWithParam<LoopScript> {};

TEST_P(MainLoopScriptTest, MenuReopensOnTheOptionChosenAndFiveEndsInTextMode) {
    const LoopScript& s = GetParam();
    TestProgram tp;
    std::vector<int> seen;
    tp.host.onKey([&](const std::string&) { seen.push_back(menuStateOnScreen(tp.screen)); });
    tp.host.addKeys(s.keys);
    mainLoop(tp.program);
    EXPECT_EQ(seen, s.highlightSeen);
    // A key left over would mean that the loop ended too early.
    EXPECT_EQ(tp.host.keysLeft(), 0u);
    // Holds for the scripts that leave by Escape too, so Escape at the menu has to count as
    // choosing 5.
    EXPECT_EQ(tp.program.menuChoice, 5);
    EXPECT_EQ(tp.screen.screenMode(), ScreenMode::text);
    EXPECT_EQ(tp.host.beeps(), 0);
}

// In ReopensOnCommandOption, "2" arrives while option 1 is lit and Enter while 2 is. The first
// Escape meets the prompt box, 0, and closes it; the second meets the menu, again on 2, and ends
// the loop. That gives 1, 2, 0, 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, MainLoopScriptTest,
    ::testing::Values(
        LoopScript{"EscapeAtOnce", {escape}, {1}}, LoopScript{"EnterOnFiveEnds", {ext('O'), enter}, {1, 5}},
        LoopScript{"ReopensOnCommandOption", {"2", enter, escape, escape}, {1, 2, 0, 2}},
        LoopScript{"CreateThenEscape", {enter, escape, escape}, {1, 0, 1}},
        LoopScript{"TwoCommandsThenTerminate",
                   {"l", enter, escape, ext('H'), enter, escape, "t", enter},
                   {1, 2, 0, 2, 1, 0, 1, 5}},
        LoopScript{"EscapeAfterMovingOffACommand", {"2", enter, escape, ext('P'), escape}, {1, 2, 0, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainLoopTest, RunsWithoutFontsShowingOnlyBackgroundAndRules) {
    TestProgram tp;
    FakeFontKit noFonts(&tp.screen, false);
    Program program(Platform{tp.screen, tp.host, tp.files, noFonts, tp.commands});
    Frame first;
    tp.host.onKey([&](const std::string&) {
        if (first.empty()) first = frameOf(tp.screen);
    });
    // Opens a command and leaves it again, which shows that the menu obeys the keyboard even with
    // no text drawn.
    tp.host.addKeys({"2", enter, escape, escape});
    mainLoop(program);
    EXPECT_EQ(tp.screen.screenMode(), ScreenMode::text);
    EXPECT_EQ(tp.host.keysLeft(), 0u);

    int rule = 0, shadow = 0, other = 0;
    for (int y = 0; y < screenHeight; ++y)
        for (int x = 0; x < screenWidth; ++x) {
            const int c = pixelOf(first, x, y);
            // The row counts as well as the colour: a yellow pixel outside row 75 or a black one
            // outside row 76 falls into other.
            if (c == 14 && y == 75)
                ++rule;
            else if (c == 0 && y == 76)
                ++shadow;
            else if (c != 9)
                ++other;
        }
    // 60 to 580 with both ends included is 521 pixels.
    EXPECT_EQ(rule, 521);
    EXPECT_EQ(shadow, 521);
    EXPECT_EQ(other, 0);
}

TEST(MainLoopTest, RebuildAfterTextModeDrawsTheSameBannerFromFontOne) {
    TestProgram tp;
    startUp(tp.program);
    const Frame atStartUp = frameOf(tp.screen);

    // Mode, font and colour are all changed first, so the rebuilt banner can match only if
    // rebuildScreen sets them itself.
    tp.screen.setScreenMode(ScreenMode::text);
    tp.fontKit->selectFont(3);
    tp.fontKit->setTextColour(4);
    // Drops the draws recorded at start-up, so that front() below is the first one of the rebuild.
    tp.fake()->clear();
    rebuildScreen(tp.program);

    EXPECT_EQ(tp.screen.screenMode(), ScreenMode::graphics);
    EXPECT_TRUE(frameOf(tp.screen) == atStartUp);
    // front() on an empty list would be undefined, so the test stops here if nothing was drawn.
    ASSERT_FALSE(tp.fake()->draws().empty());
    EXPECT_EQ(tp.fake()->draws().front().font, 1);
    // The same font that startUp leaves selected.
    EXPECT_EQ(tp.fake()->currentFont(), 2);
}

}  // namespace
}  // namespace kova
