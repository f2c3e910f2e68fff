// SPDX-License-Identifier: Apache-2.0
// The temporary file that holds a decrypted file while the viewer shows it.
#pragma once

#include <memory>

#include "files/abrupt_exit.h"
#include "files/descriptors.h"

namespace kova {

class Files;

// Deletes the file on every way out of its scope: after the viewer, when
// the viewer fails, when the window is closed or a stop signal comes
// meanwhile, or when a fatal error unwinds the program; and, held for an
// abrupt exit, when the display connection is lost. Only SIGKILL leaves it.
// Only the file made goes: whatever holds the name by then instead (a link,
// another file) is left untouched.
class DisplayFile {
public:
    DisplayFile(Files& files, const Location& where, FileIdentity made);
    ~DisplayFile();
    DisplayFile(const DisplayFile&) = delete;
    DisplayFile& operator=(const DisplayFile&) = delete;

    // Deletes it now; a failure here is the program's usual fatal error.
    void remove();

private:
    Files& files_;
    Location where_;
    FileIdentity made_;
    bool removed_ = false;
    std::unique_ptr<RemovedOnAbruptExit> abruptRemoval_;
};

}  // namespace kova
