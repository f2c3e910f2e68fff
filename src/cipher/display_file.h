// The temporary file that holds a decrypted file while the viewer shows it.
#pragma once

#include <string>
#include <string_view>

namespace kova {

class Files;

// Deletes the file on every way out of its scope: after the viewer, when
// the viewer fails, when the window is closed meanwhile, or when a fatal
// error unwinds the program.
class DisplayFile {
public:
    DisplayFile(Files& files, std::string_view spec) : files_(files), spec_(spec) {}
    ~DisplayFile();
    DisplayFile(const DisplayFile&) = delete;
    DisplayFile& operator=(const DisplayFile&) = delete;

    // Deletes it now; a failure here is the program's usual fatal error.
    void remove();

private:
    Files& files_;
    std::string spec_;
    bool removed_ = false;
};

}  // namespace kova
