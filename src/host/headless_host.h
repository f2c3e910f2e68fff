// SPDX-License-Identifier: Apache-2.0
// The host for tests and pictures: the screen stays in memory, keys come
// from a script, beeps are counted.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace kova {

// Thrown when the program waits for a key the script does not have, so a
// test fails instead of hanging.
class ScriptExhausted : public std::runtime_error {
public:
    ScriptExhausted() : std::runtime_error("the key script ran out") {}
};

class HeadlessHost final : public Host {
public:
    explicit HeadlessHost(Screen& screen) : screen_(screen) {}

    // Each entry is one DOS key string.
    void addKeys(const std::vector<std::string>& keys);
    // Every character of text as its own key.
    void type(std::string_view text);
    void addKey(std::string key) { keys_.push_back(std::move(key)); }
    std::size_t keysLeft() const { return keys_.size(); }

    // How many empty polls the program may make in a row before the script
    // counts as exhausted (a busy poll asks many times for one key).
    void setIdlePollsAllowed(int polls) { idlePollsAllowed_ = polls; }
    // Called on every poll that finds a key, before the key is handed over.
    void onKey(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }

    std::string pollKey() override;
    void beep() override { ++beeps_; }
    // A keepAlive or a poll stands for a repaint of the window: the screen
    // as it is then counts as shown, and the repaint observer sees it.
    void keepAlive() override;
    std::uint64_t shownChange() const override;
    // Every change counts as shown at once, as if each draw were repainted.
    void setShowsEveryChange(bool every) { showsEveryChange_ = every; }
    void onRepaint(std::function<void()> observer) { repaintObserver_ = std::move(observer); }
    void reportFatal(const std::string& message) override { fatalMessages_.push_back(message); }

    int beeps() const { return beeps_; }
    long keepAlives() const { return keepAlives_; }
    const std::vector<std::string>& fatalMessages() const { return fatalMessages_; }
    Screen& screen() { return screen_; }
    // Writes the screen as it is now as a 640 x 350 PNG.
    void saveFrame(const std::filesystem::path& file) const;

private:
    Screen& screen_;
    std::deque<std::string> keys_;
    std::function<void(const std::string&)> observer_;
    int idlePollsAllowed_ = 0;
    int idlePolls_ = 0;
    int beeps_ = 0;
    long keepAlives_ = 0;
    std::uint64_t shown_ = 0;
    bool showsEveryChange_ = false;
    std::function<void()> repaintObserver_;
    std::vector<std::string> fatalMessages_;
};

}  // namespace kova
