// SPDX-License-Identifier: Apache-2.0
// The endings of a real window that the kill points do not reach: every stop
// signal at a key wait, a stop while the fatal-error box waits, and the loss
// of the display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace kova {
namespace {

// KOVA_ENDINGS_KEY_ECHO runs these against another build's key echo.
std::filesystem::path keyEcho() {
    const char* other = std::getenv("KOVA_ENDINGS_KEY_ECHO");
    return other && *other ? other : KOVA_KEY_ECHO_EXE;
}

class SdlEndingsTest : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = Xvfb::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
    }
    // A fresh server each time; the window is the echo's own, with its
    // first frame up, so that keys sent now are read.
    unsigned long start() {
        echo_.reset();
        x_ = std::make_unique<Xvfb>();
        echo_ = x_->start(keyEcho(), {}, dir_.path());
        const unsigned long window = x_->findWindow(*echo_);
        EXPECT_NE(window, 0u) << echo_->standardError();
        if (window)
            x_->waitForImage(window, [](const RgbImage& i) { return i.width > 2 && i.at(2, 2) == 0x5555FF; });
        return window;
    }
    // Sends a key and waits until the echo printed it: it is past its start.
    void typeA(unsigned long window) {
        x_->sendKeys(window, {"a"});
        EXPECT_TRUE(waitUntil([&] { return !echo_->standardOutput().empty(); })) << "the key did not arrive";
    }

    TempDir dir_;
    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<ChildProcess> echo_;
};

TEST_F(SdlEndingsTest, EveryStopSignalEndsItAtTheNextKeyWait) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        typeA(start());
        echo_->sendSignal(signal);
        EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(30)), 0) << "signal " << signal;
        EXPECT_EQ(echo_->standardOutput(), "61\nquit\n") << "signal " << signal;
    }
}

// nohup and a shell's background job start it with a stop signal ignored;
// that one stays ignored, the others still end it.
TEST_F(SdlEndingsTest, AStopSignalIgnoredAtTheStartStaysIgnored) {
    const std::filesystem::path env = findOnPath("env");
    if (env.empty()) GTEST_SKIP() << "no env to start it with signals ignored";
    x_ = std::make_unique<Xvfb>();
    echo_ = x_->start(env, {"--ignore-signal=HUP,INT", keyEcho().string()}, dir_.path());
    // env gives its process to the echo, so the window is found by it.
    const unsigned long window = x_->findWindow(*echo_);
    ASSERT_NE(window, 0u) << echo_->standardError();
    x_->waitForImage(window, [](const RgbImage& i) { return i.width > 2 && i.at(2, 2) == 0x5555FF; });
    auto waitForOutput = [&](const std::string& text) {
        for (int i = 0; i < 100 && echo_->standardOutput() != text; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return echo_->standardOutput();
    };
    x_->sendKeys(window, {"a"});
    ASSERT_EQ(waitForOutput("61\n"), "61\n");
    echo_->sendSignal(SIGHUP);
    echo_->sendSignal(SIGINT);
    x_->sendKeys(window, {"b"});
    EXPECT_EQ(waitForOutput("61\n62\n"), "61\n62\n");
    echo_->sendSignal(SIGTERM);
    EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(5)), 0);
    EXPECT_EQ(echo_->standardOutput(), "61\n62\nquit\n");
}

TEST_F(SdlEndingsTest, AStopEndsTheFatalErrorBoxAtOnce) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        const unsigned long window = start();
        x_->sendKeys(window, {"f"});
        const unsigned long box = x_->findDialog(window, "Kovashield error");
        ASSERT_NE(box, 0u) << "no message box";
        echo_->sendSignal(signal);
        EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(30)), 1) << "signal " << signal;
        EXPECT_EQ(echo_->standardError(), "kovashield: cannot read TEST.DAT: Input/output error\n");
        // The box goes too (SDL shows it from a process of its own).
        EXPECT_TRUE(x_->waitUntilGone(box)) << "signal " << signal;
    }
}

TEST_F(SdlEndingsTest, TheLossOfTheDisplayEndsItWithStatus1AndOneLine) {
    typeA(start());
    x_->killServer();
    EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(30)), 1);
    EXPECT_EQ(echo_->standardError(), "kovashield: the connection to the display was lost\n");
}

}  // namespace
}  // namespace kova
