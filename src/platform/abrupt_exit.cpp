// SPDX-License-Identifier: Apache-2.0
#include "platform/abrupt_exit.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace kova {

namespace {

// A slot's name lives in the slot itself, so a handler never follows a
// pointer into memory that may be freed meanwhile.
struct Slot {
    // The constructor moves it from free to filling to armed, and removal acts on armed slots
    // only, so a half-written name is not used.
    std::atomic<int> state{0};  // free, being filled, armed
    int directoryFd = AT_FDCWD;
    char name[PATH_MAX] = {};
};

constexpr int slotFree = 0, slotFilling = 1, slotArmed = 2;
std::array<Slot, 8> slots;

}  // namespace

RemovedOnAbruptExit::RemovedOnAbruptExit(int directoryFd, const std::filesystem::path& name) {
    const std::string& text = name.native();
    // The name has to fit with its terminating zero; otherwise slot_ stays -1 and the file is not
    // watched.
    if (text.empty() || text.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int expected = slotFree;
        if (!slots[i].state.compare_exchange_strong(expected, slotFilling)) continue;
        slots[i].directoryFd = directoryFd;
        std::memcpy(slots[i].name, text.c_str(), text.size() + 1);
        // Comes last, once the descriptor and name are complete.
        slots[i].state.store(slotArmed);
        slot_ = static_cast<int>(i);
        return;
    }
}

RemovedOnAbruptExit::RemovedOnAbruptExit(const std::filesystem::path& file)
    : RemovedOnAbruptExit(AT_FDCWD, file) {}

RemovedOnAbruptExit::~RemovedOnAbruptExit() { release(); }

void RemovedOnAbruptExit::release() {
    // Makes a second call harmless, such as the destructor's after an explicit release.
    if (slot_ < 0) return;
    slots[static_cast<std::size_t>(slot_)].state.store(slotFree);
    slot_ = -1;
}

void removeFilesHeldForAbruptExit() noexcept {
    for (Slot& slot : slots) {
        // The result is ignored, so one failed removal does not stop the others.
        if (slot.state.load() == slotArmed) ::unlinkat(slot.directoryFd, slot.name, 0);
    }
}

void endAbruptly(int status) noexcept {
    removeFilesHeldForAbruptExit();
    ::_exit(status);
}

}  // namespace kova
