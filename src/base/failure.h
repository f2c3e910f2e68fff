// SPDX-License-Identifier: Apache-2.0
// How a failing platform operation ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace kova {

// Thrown by a platform operation that cannot complete (a full disk, an
// unreadable file). The message names the error and the file. The program
// does not handle it: main reports it and exits with status 1, after the
// destructors have removed unfinished output and the temporary display file.
class PlatformFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // "<what> <file>: <strerror(err)>", with its parts kept: a front end
    // words the failure its own way from them.
    PlatformFailure(const std::string& what, const std::string& file, int err);
    // The same with a reason of the program's own in place of an errno.
    PlatformFailure(const std::string& what, const std::string& file, const std::string& reason);

    // Empty file: a failure given as text alone.
    const std::string& action() const { return what_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }
    int error() const { return err_; }

private:
    std::string what_;
    std::string file_;
    std::string reason_;
    int err_ = 0;
};

// A new file's name was taken by another file while it was being made, and
// the caller did not agree to replace it.
class NameTaken : public PlatformFailure {
public:
    using PlatformFailure::PlatformFailure;
};

// The entry of a name no longer holds what it held when the name was
// given (another file, a link, a directory): the work did nothing there.
class NameChanged : public PlatformFailure {
public:
    using PlatformFailure::PlatformFailure;
};

// Builds "<what> <file>: <strerror(err)>".
std::string describeError(const std::string& what, const std::string& file, int err);

// Thrown at the next key wait once the user has closed the window or the
// process has been asked to stop (SIGINT, SIGTERM). main exits with status 0.
struct QuitRequested {};

}  // namespace kova
