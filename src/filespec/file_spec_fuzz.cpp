// Arbitrary typed texts against a small drive: the parse keeps its field
// sizes, and every name the drive hands out stays inside the drive.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filespec/file_spec.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}

bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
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

    if (const auto host = files.hostPath(typed)) check(inside(drive.path(), *host));
    const std::string found = files.findFirstFile(typed);
    // Only a name, never a path.
    check(found.find_first_of("\\/") == std::string::npos);
    files.directoryExists(typed.substr(0, 2), typed.size() > 2 ? typed.substr(2) : "");
    files.sameFile(typed, "PLAIN.TXT");
    return 0;
}
