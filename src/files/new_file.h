// SPDX-License-Identifier: Apache-2.0
// A run's new file, from its making to its name. Until it is complete it
// has no name (unnamed), or failing that a hidden one beside its target;
// commit gives it its own, under the policy agreed at the open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "files/abrupt_exit.h"
#include "files/descriptors.h"
#include "files/files.h"
#include "files/write_behind.h"

namespace kova {

// A hidden name beside a file, of the same short length whatever the
// file's own name, so that a name of 255 bytes can be replaced or deleted.
std::string temporaryName(std::uint64_t tag);
std::uint64_t randomTag();

// The entry no longer holds the file the user named.
[[noreturn]] void failNameChanged(const Location& where);

class NewFile {
public:
    // Made in where's directory with mode before its first byte. A
    // replacement (old set) takes the old file's group and access list too.
    // Without mayReplace, a name taken by the time of commit throws NameTaken.
    NewFile(SystemCalls& calls, const Location& where, const struct stat* old, mode_t mode, bool mayReplace);
    ~NewFile();  // discards it unless it was committed
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int descriptor() const { return fd_; }
    FileIdentity identity() const { return identity_; }
    std::int64_t length() const { return length_; }
    // Made owner-only: the old file's group or access list could not be
    // given to it.
    bool narrowed() const { return narrowed_; }
    WriteBehind& writer() { return *writer_; }

    // Every byte reaches the kernel (and the disk, by durability), then the
    // file takes its name. On failure it is discarded.
    void commit(Durability durability);
    // Drops what is not written, closes it and removes any hidden name.
    void discard();

private:
    // Where the file stands on its way to its name.
    class Naming {
    public:
        enum class State { own, unnamed, hidden };

        State state() const { return state_; }
        // The hidden name, with State::hidden.
        const std::string& hidden() const { return hidden_; }

        void start(std::string hidden) {
            state_ = hidden.empty() ? State::unnamed : State::hidden;
            hidden_ = std::move(hidden);
        }
        // Goes even when the process cannot unwind, while it lives.
        void guard(std::unique_ptr<RemovedOnAbruptExit> removal) { abruptRemoval_ = std::move(removal); }
        // An unnamed file linked under a hidden name, the guard armed before.
        void hide(std::string hidden, std::unique_ptr<RemovedOnAbruptExit> removal) {
            state_ = State::hidden;
            hidden_ = std::move(hidden);
            abruptRemoval_ = std::move(removal);
        }
        // The file has its own name now, or is gone: nothing hidden is left.
        void settle() {
            state_ = State::own;
            hidden_.clear();
            abruptRemoval_.reset();
        }

    private:
        State state_ = State::own;
        std::string hidden_;
        std::unique_ptr<RemovedOnAbruptExit> abruptRemoval_;
    };

    int dir() const { return where_.directory->get(); }
    int createNameless(std::string& temporary);
    bool givePermissions(const std::string& temporary, const struct stat* old, mode_t mode);
    void adopt(const std::string& temporary);
    void removeTemporary();
    int linkUnnamed(const char* to);
    Descriptor holdWhatIsReplaced();
    void writeOut(bool synced);
    void linkAside(bool synced);
    void giveName(bool synced);
    void renameTemporary(bool synced);
    void syncDirectory();

    SystemCalls& calls_;
    Location where_;  // the name the file will take
    int fd_ = -1;
    Naming naming_;
    bool mayReplace_;
    bool narrowed_ = false;
    std::int64_t length_ = 0;
    FileIdentity identity_;
    std::unique_ptr<WriteBehind> writer_;
};

}  // namespace kova
