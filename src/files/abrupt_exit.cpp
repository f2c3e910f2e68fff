// SPDX-License-Identifier: Apache-2.0
#include "files/abrupt_exit.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kova {

namespace {

// A slot's name lives in the slot itself, so a handler never follows a
// pointer into memory that may be freed meanwhile.
struct Slot {
    std::atomic<int> state{0};  // free, being filled, armed
    int directoryFd = AT_FDCWD;
    char name[PATH_MAX] = {};
    // With an identity the entry is moved aside and checked before the
    // unlink, so that whatever else holds the name by then stays.
    bool checked = false;
    FileIdentity made;
    char aside[32] = {};
};

constexpr int slotFree = 0, slotFilling = 1, slotArmed = 2;
std::array<Slot, 8> slots;

}  // namespace

RemovedOnAbruptExit::RemovedOnAbruptExit(int directoryFd, const std::filesystem::path& name) {
    const std::string& text = name.native();
    if (text.empty() || text.size() >= PATH_MAX) return;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        int expected = slotFree;
        if (!slots[i].state.compare_exchange_strong(expected, slotFilling)) continue;
        slots[i].directoryFd = directoryFd;
        std::memcpy(slots[i].name, text.c_str(), text.size() + 1);
        slots[i].state.store(slotArmed);
        slot_ = static_cast<int>(i);
        return;
    }
}

RemovedOnAbruptExit::RemovedOnAbruptExit(int directoryFd, const std::filesystem::path& name,
                                         FileIdentity made)
    : RemovedOnAbruptExit(directoryFd, name) {
    if (slot_ < 0) return;
    Slot& slot = slots[static_cast<std::size_t>(slot_)];
    slot.state.store(slotFilling);
    unsigned long long tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != sizeof tag)
        tag = static_cast<unsigned long long>(::getpid());
    std::snprintf(slot.aside, sizeof slot.aside, ".kv%012llx.tmp", tag & 0xFFFFFFFFFFFFull);
    slot.made = made;
    slot.checked = true;
    slot.state.store(slotArmed);
}

RemovedOnAbruptExit::RemovedOnAbruptExit(const std::filesystem::path& file)
    : RemovedOnAbruptExit(AT_FDCWD, file) {}

RemovedOnAbruptExit::~RemovedOnAbruptExit() { release(); }

void RemovedOnAbruptExit::release() {
    if (slot_ < 0) return;
    slots[static_cast<std::size_t>(slot_)].checked = false;
    slots[static_cast<std::size_t>(slot_)].state.store(slotFree);
    slot_ = -1;
}

void removeFilesHeldForAbruptExit() noexcept {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load() != slotArmed) continue;
        if (!slot.checked) {
            ::unlinkat(slot.directoryFd, slot.name, 0);
            continue;
        }
        // System calls only: safe in a handler.
        const auto holdsMade = [&](const char* entry) {
            struct stat info {};
            return ::fstatat(slot.directoryFd, entry, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(info.st_mode) && info.st_dev == slot.made.device && info.st_ino == slot.made.inode;
        };
        if (::renameat2(slot.directoryFd, slot.name, slot.directoryFd, slot.aside, RENAME_NOREPLACE) == 0) {
            if (holdsMade(slot.aside))
                ::unlinkat(slot.directoryFd, slot.aside, 0);
            else
                ::renameat2(slot.directoryFd, slot.aside, slot.directoryFd, slot.name, RENAME_NOREPLACE);
        } else if ((errno == EINVAL || errno == ENOSYS) && holdsMade(slot.name)) {
            // A file system that cannot rename without replacing.
            ::unlinkat(slot.directoryFd, slot.name, 0);
        }
    }
    errno = savedErrno;
}

void endAbruptly(int status) noexcept {
    removeFilesHeldForAbruptExit();
    ::_exit(status);
}

}  // namespace kova
