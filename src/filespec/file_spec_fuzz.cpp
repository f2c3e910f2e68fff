// SPDX-License-Identifier: Apache-2.0
// Arbitrary typed texts against a small drive: the parse keeps its field
// sizes, and everything a name resolves to stays inside the drive, checked
// on what the kernel says was opened, not on the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/files.h"
#include "filespec/file_spec.h"
#include "testing/fuzz_check.h"
#include "testing/temp_dir.h"

namespace {
using kova::check;

bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// The real path of what a descriptor holds.
std::filesystem::path realPathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code error;
    return std::filesystem::read_symlink(link, error);
}

// Opens what the name was resolved to (the entry itself, or its directory
// for a new name) and checks where the kernel says that is.
void checkResolvedInside(const kova::Files& files, const std::string& typed,
                         const std::filesystem::path& root) {
    const auto where = files.locate(typed);
    if (!where) return;
    check(where->name.find('/') == std::string::npos);
    check(inside(root, realPathOf(where->directory->get())) || realPathOf(where->directory->get()) == root);
    const int fd = ::openat(where->directory->get(), where->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        const auto real = realPathOf(fd);
        ::close(fd);
        check(real == root || inside(root, real));
    }
}

const kova::TempDir& seededDrive() {
    static kova::TempDir drive;
    static const bool seeded = [] {
        drive.write("PLAIN.TXT", "plain");
        drive.write("Mixed.Case", "x");
        drive.write("DATA/SUB/DEEP.BIN", "deep");
        drive.write("DATA/FILE.TXT", "file");
        drive.write("NAME WITH.SPC", "blank");
        std::filesystem::create_directory(drive / "EMPTY");
        std::filesystem::create_symlink("/etc", drive / "OUT");
        std::filesystem::create_symlink("/etc/hostname", drive / "LINK.TXT");
        std::filesystem::create_directory_symlink("DATA", drive / "INLINK");
        std::filesystem::create_directory_symlink("..", drive / "DATA/UP");
        std::filesystem::create_directory_symlink("../..", drive / "DATA/UPUP");
        std::filesystem::create_symlink("SUB/DEEP.BIN", drive / "DATA/DEEPLINK");
        return true;
    }();
    (void)seeded;
    return drive;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova;
    const TempDir& drive = seededDrive();
    static Files files(drive.path());
    const std::string typed(reinterpret_cast<const char*>(data), size);

    FileSpec spec;
    setSpecText(spec, typed);
    check(spec.text.size() == 128);
    parseFileSpec(spec, files);
    check(spec.drive.size() == 2 && spec.path.size() == 106 && spec.name.size() == 12 &&
          spec.text.size() == 128);
    check(spec.exists == 0 || spec.exists == 1);
    check(spec.illegalCount >= 0);

    static const std::filesystem::path root = std::filesystem::canonical(drive.path());
    checkResolvedInside(files, typed, root);
    const std::string found = files.findFirstFile(typed);
    // Only a name, never a path.
    check(found.find_first_of("\\/") == std::string::npos);
    files.directoryExists(typed.substr(0, 2), typed.size() > 2 ? typed.substr(2) : "");
    files.sameFile(typed, "PLAIN.TXT");
    return 0;
}
