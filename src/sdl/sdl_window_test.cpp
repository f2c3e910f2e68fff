// SPDX-License-Identifier: Apache-2.0
// The real kovashield in a real (virtual) X window.
#include <gtest/gtest.h>

#include <csignal>

#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

// Runs the built programs as child processes and judges them from outside, by window pixels, exit
// status and what they print. The tests that open a window share one order: skip when the X tools
// are missing, start a virtual server, start the program on it, find its window, wait for the
// light blue picture, then send keys or a signal. The two KovashieldProgramTest cases do without a
// display, and the last test hands readXwd bytes built in memory.
constexpr std::uint32_t lightBlue = 0x5555FF;  // colour 9

// The key echo's first frame is up.
bool showsLightBlue(const RgbImage& image) { return image.width > 2 && image.at(2, 2) == lightBlue; }

class KovashieldWindowTest : public testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the tests use x_,
    // program_ and window_ without checking them.
    void SetUp() override {
        if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
        x_ = std::make_unique<Xvfb>();
        program_ = x_->start(KOVASHIELD_EXE, {}, dir_.path());
        window_ = x_->findWindow(*program_);
        ASSERT_NE(window_, 0u) << program_->standardError();
    }

    // Colour 9 at the corners and in the open background below the menu.
    static bool allLightBlue(const RgbImage& image) {
        const int w = image.width, h = image.height;
        // At 1280 x 960 these are (1, 1), (1278, 1), (640, 768), (1, 958), (1278, 958) and (426,
        // 192).
        const int points[][2] = {{1, 1},     {w - 2, 1},     {w / 2, h * 4 / 5},
                                 {1, h - 2}, {w - 2, h - 2}, {w / 3, h / 5}};
        for (const auto& p : points) {
            if (image.at(p[0], p[1]) != lightBlue) return false;
        }
        return true;
    }

    // Members are destroyed in reverse order: the program's handle goes before the server it draws
    // on, and the directory it runs in goes last.
    TempDir dir_;
    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<ChildProcess> program_;
    unsigned long window_ = 0;
};

TEST_F(KovashieldWindowTest, ShowsColourNineAt4To3AndLeavesOnEscape) {
    const RgbImage shot = x_->waitForImage(window_, allLightBlue);
    EXPECT_EQ(shot.width, 1280);
    EXPECT_EQ(shot.height, 960);
    EXPECT_TRUE(allLightBlue(shot)) << "middle pixel " << std::hex
                                    << shot.at(shot.width / 2, shot.height / 2);

    // Narrower than 4:3: bars above and below the 1000 x 750 picture,
    // whose open background lies between the menu and the help lines.
    x_->runClient("xdotool", {"windowsize", std::to_string(window_), "1000", "960"});
    // A width of 1000 at 4:3 gives 750 rows, and the 210 left over make bars of 105: the picture
    // fills rows 105 to 854. Rows 50 and 910 lie in the bars, (2, 106) and (997, 853) just inside
    // opposite corners. The wait needs all of them at once, so a frame caught halfway through the
    // resize doesn't pass.
    const RgbImage boxed = x_->waitForImage(window_, [](const RgbImage& i) {
        return i.width == 1000 && i.at(500, 50) == 0 && i.at(500, 910) == 0 && i.at(2, 106) == lightBlue &&
               i.at(997, 853) == lightBlue && i.at(500, 680) == lightBlue;
    });
    EXPECT_EQ(boxed.width, 1000);
    // Row 104 is the last of the upper bar and row 106 is just inside the picture, which pins the
    // edge to within a row.
    EXPECT_EQ(boxed.at(500, 104), 0u);
    EXPECT_EQ(boxed.at(500, 106), lightBlue);

    x_->sendKeys(window_, {"b", "alt+x", "F1"});
    EXPECT_FALSE(program_->waitForExit(std::chrono::milliseconds(200))) << "only Escape leaves";
    x_->sendKeys(window_, {"Escape"});
    EXPECT_EQ(program_->waitForExit(std::chrono::seconds(30)), 0) << program_->standardError();
}

TEST_F(KovashieldWindowTest, SignalsEndItCleanlyAtTheNextKeyWait) {
    // SetUp has already started the program for SIGTERM. That process is gone by the second round,
    // so SIGINT needs a new one, on the same server. Status 0 tells a normal return from the
    // signal's default action, which would kill the process.
    for (const int signal : {SIGTERM, SIGINT}) {
        if (signal == SIGINT) {
            program_ = x_->start(KOVASHIELD_EXE, {}, dir_.path());
            window_ = x_->findWindow(*program_);
            ASSERT_NE(window_, 0u) << program_->standardError();
        }
        // The picture shows that start-up is past; a signal arriving before installStopHandlers
        // has run would meet the default action.
        ASSERT_TRUE(allLightBlue(x_->waitForImage(window_, allLightBlue))) << "signal " << signal;
        program_->sendSignal(signal);
        EXPECT_EQ(program_->waitForExit(std::chrono::seconds(30)), 0) << "signal " << signal;
    }
}

// Real X key events through the window, each key once: Ctrl and Alt
// combinations must not bring their text a second time.
TEST(SdlKeysTest, RealKeyEventsArriveAsDosKeyStrings) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    // Escape must stay last, because the echo program is expected to exit after it. Alt+Return
    // sends nothing since keyDown returns before it queues.
    const struct {
        const char* key;   // xdotool's name
        const char* sent;  // hex bytes, "" for nothing
    } cases[] = {
        {"a", "61"},         {"shift+a", "41"},    {"eacute", "82"},    {"EuroSign", ""},
        {"alt+x", "00 2D"},  {"alt+1", "00 78"},   {"ctrl+c", "03"},    {"ctrl+1", ""},
        {"Up", "00 48"},     {"KP_Home", "00 47"}, {"F12", "00 86"},    {"alt+F4", "00 6B"},
        {"Return", "0D"},    {"KP_Enter", "0D"},   {"BackSpace", "08"}, {"shift+Tab", "00 0F"},
        {"Delete", "00 53"}, {"alt+Return", ""},   {"alt+Return", ""},  {"b", "62"},  // b beeps
        {"Escape", "1B"},
    };
    Xvfb x;
    TempDir dir;
    auto echo = x.start(KOVA_KEY_ECHO_EXE, {}, dir.path());
    const unsigned long window = x.findWindow(*echo);
    ASSERT_NE(window, 0u) << echo->standardError();
    x.waitForImage(window, showsLightBlue);
    std::string expected;
    for (const auto& c : cases) {
        if (std::string_view(c.key) == "eacute" || std::string_view(c.key) == "EuroSign") {
            // xdotool lends a keycode to a keysym the keymap lacks and takes it
            // back after the delay; a busy program must read the key before.
            x.sendKeys(window, {c.key}, std::chrono::seconds(1));
        } else {
            x.sendKeys(window, {c.key});
        }
        // Keys that send nothing add no line, so the exact comparison below also catches extra
        // output: if the text of alt+x were not suppressed, a "78" would follow "00 2D".
        if (*c.sent) expected += std::string(c.sent) + "\n";
    }
    ASSERT_EQ(echo->waitForExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(echo->standardOutput(), expected);
    EXPECT_EQ(echo->standardError(), "") << "a missing sound card stays silent";
}

TEST(SdlFatalTest, FatalErrorGoesToStderrAndAMessageBox) {
    if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    Xvfb x;
    TempDir dir;
    auto echo = x.start(KOVA_KEY_ECHO_EXE, {}, dir.path());
    const unsigned long window = x.findWindow(*echo);
    ASSERT_NE(window, 0u) << echo->standardError();
    x.waitForImage(window, showsLightBlue);
    // This key makes the echo program raise its fatal error.
    x.sendKeys(window, {"f"});
    const unsigned long box = x.findDialog(window, "Kovashield error");
    ASSERT_NE(box, 0u) << "no message box";
    EXPECT_FALSE(echo->waitForExit(std::chrono::milliseconds(100))) << "the box waits for the user";
    x.sendKeys(box, {"Return"});
    // Dismissing the box lets the process end, with the status of a failure.
    EXPECT_EQ(echo->waitForExit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(echo->standardError(), "kovashield: cannot read TEST.DAT: Input/output error\n");
}

TEST(KovashieldProgramTest, WithoutADisplayPrintsOneLineAndExits1) {
    ChildOptions options;
    // All three must go, as initVideo tries a driver for any one of them and would then report a
    // different error.
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    const RunResult run = runProgram(KOVASHIELD_EXE, {}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, "kovashield: cannot open a window: no display (DISPLAY is not set)\n");
    EXPECT_EQ(run.output, "");
}

TEST(KovashieldProgramTest, HelpAndVersionExit0) {
    const struct {
        const char* argument;
        const char* starts;
    } cases[] = {{"--help", "Usage: kovashield"}, {"--version", "kovashield 2.0"}};
    for (const auto& c : cases) {
        ChildOptions options;
        // Both options must be answered without a window system to connect to.
        options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
        const RunResult run = runProgram(KOVASHIELD_EXE, {c.argument}, options);
        EXPECT_EQ(run.status, 0) << c.argument;
        // Searching backwards from position 0 can match only there, so 0 means the output starts
        // with the text.
        EXPECT_EQ(run.output.rfind(c.starts, 0), 0u) << run.output;
    }
}

TEST(XwdTest, ReadsLeastAndMostSignificantByteFirst) {
    for (const std::uint32_t order : {0u, 1u}) {
        std::string bytes;
        // Appends a word with its most significant byte first, 100 becoming 00 00 00 64. The
        // header is written this way in both rounds; only the pixels follow order.
        const auto put = [&bytes](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>(v >> s);
        };
        // header_size, version, format, depth, width, height, xoffset, byte_order, bitmap_unit,
        // bit_order, pad, bits_per_pixel, bytes_per_line, visual, masks, bits_per_rgb, entries, ncolors
        for (const std::uint32_t v :
             {100u, 7u,        2u,      24u,   2u, 1u,   0u, order, 32u, order, 32u, 32u, 8u,
              4u,   0xFF0000u, 0xFF00u, 0xFFu, 8u, 256u, 0u, 2u,    1u,  0u,    0u,  0u}) {
            put(v);
        }
        // The length 8 is needed because the bytes contain zeros, at which a plain C string would
        // end. Both spell the same two pixels: 0x112233 is 33 22 11 00 with the least significant
        // byte first and 00 11 22 33 the other way.
        const std::string pixels = order == 0 ? std::string("\x33\x22\x11\x00\xFF\x55\x55\x00", 8)
                                              : std::string("\x00\x11\x22\x33\x00\x55\x55\xFF", 8);
        const RgbImage image = readXwd(bytes + pixels);
        ASSERT_EQ(image.width, 2);
        EXPECT_EQ(image.at(0, 0), 0x112233u) << order;
        EXPECT_EQ(image.at(1, 0), 0x5555FFu) << order;
    }
    // 50 bytes are only half a header.
    EXPECT_THROW(readXwd(std::string(50, '\0')), std::runtime_error);
}

}  // namespace
}  // namespace kova
