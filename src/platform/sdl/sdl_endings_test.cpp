// SPDX-License-Identifier: Apache-2.0
// The endings of a real window that the kill points do not reach: every stop
// signal at a key wait, a stop while the fatal-error box waits, and the loss
// of the display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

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
    // A fresh server each time, where no window of an earlier run lingers.
    unsigned long start() {
        echo_.reset();
        x_ = std::make_unique<Xvfb>();
        echo_ = x_->start(keyEcho(), {}, dir_.path());
        const unsigned long window = x_->findWindow("Kovashield 2.0");
        EXPECT_NE(window, 0u) << echo_->standardError();
        return window;
    }

    TempDir dir_;
    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<ChildProcess> echo_;
};

TEST_F(SdlEndingsTest, EveryStopSignalEndsItAtTheNextKeyWait) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const unsigned long window = start();
        x_->sendKeys(window, {"a"});  // the window reads keys: past its start
        for (int i = 0; i < 100 && echo_->standardOutput().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        echo_->sendSignal(signal);
        EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(5)), 0) << "signal " << signal;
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
    const unsigned long window = x_->findWindow("Kovashield 2.0");
    ASSERT_NE(window, 0u) << echo_->standardError();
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
        ASSERT_NE(x_->findWindow("Kovashield error"), 0u) << "no message box";
        echo_->sendSignal(signal);
        EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(5)), 1) << "signal " << signal;
        EXPECT_EQ(echo_->standardError(), "kovashield: cannot read TEST.DAT: Input/output error\n");
        // The box goes too (SDL shows it from a process of its own).
        bool boxGone = false;
        for (int i = 0; i < 100 && !boxGone; ++i) {
            boxGone = x_->runClient("xdotool", {"search", "--name", "Kovashield error"}).output.empty();
            if (!boxGone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(boxGone) << "signal " << signal;
    }
}

TEST_F(SdlEndingsTest, TheLossOfTheDisplayEndsItWithStatus1AndOneLine) {
    const unsigned long window = start();
    x_->sendKeys(window, {"a"});
    for (int i = 0; i < 100 && echo_->standardOutput().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    x_->killServer();
    EXPECT_EQ(echo_->waitForExit(std::chrono::seconds(5)), 1);
    EXPECT_EQ(echo_->standardError(), "kovashield: the connection to the display was lost\n");
}

}  // namespace
}  // namespace kova
