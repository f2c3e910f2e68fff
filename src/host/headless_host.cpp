// SPDX-License-Identifier: Apache-2.0
#include "host/headless_host.h"

#include "screen/png.h"
#include "screen/screen.h"

namespace kova {

// Plays a script of keys from a first-in, first-out queue; each poll or keepAlive also records the
// screen's change count as shown.
void HeadlessHost::addKeys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) keys_.push_back(key);
}

void HeadlessHost::type(std::string_view text) {
    for (const char ch : text) keys_.emplace_back(1, ch);
}

void HeadlessHost::keepAlive() {
    ++keepAlives_;
    shown_ = screen_.changeCount();
    if (repaintObserver_) repaintObserver_();
}

std::uint64_t HeadlessHost::shownChange() const { return showsEveryChange_ ? screen_.changeCount() : shown_; }

std::string HeadlessHost::pollKey() {
    shown_ = screen_.changeCount();
    if (keys_.empty()) {
        // With 2 allowed, two empty polls return "" and the third throws; any key found restarts
        // the count.
        if (idlePolls_++ < idlePollsAllowed_) return "";
        throw ScriptExhausted();
    }
    idlePolls_ = 0;
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    // The key has already left the queue, so keysLeft() no longer counts it here.
    if (observer_) observer_(key);
    return key;
}

void HeadlessHost::saveFrame(const std::filesystem::path& file) const { writePng(screen_, file); }

}  // namespace kova
