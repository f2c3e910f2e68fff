// DOS names over a host directory.
//
// A specification is resolved one component at a time. Each component is
// looked up in the host directory reached so far: the exact name first, else
// the first case-insensitive match in sorted order. "." and ".." move within
// the DOS path as typed, so ".." after a symbolic link goes back to where the
// link was, and never above the drive's root.
//
// Symbolic links are followed, but every directory on the way, and a final
// component that is a link, must canonicalise to the drive's root or below
// it. A link that leads out of the drive, or a dangling final link (creating
// through it could write anywhere), leaves the typed name naming nothing.
// This is the usual canonicalise-then-check form; it does not guard against
// another process swapping links in between.
#include "platform/dos_drive.h"
#include "platform/host_names.h"
#include "platform/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace kova {

namespace {

namespace fs = std::filesystem;

// Longer components cannot be host names.
constexpr std::size_t maxComponentLength = 255;

char lowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool isSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Whether the canonical path p is the canonical root or lies below it.
bool isWithin(const fs::path& p, const fs::path& root) {
    auto [rootEnd, pEnd] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return rootEnd == root.end();
}

// The host name that a component typed in the directory dir stands for:
// the exact name (in UTF-8) if present, else the first match in sorted
// order that hostNameMatches allows. Empty when nothing matches.
std::string matchEntry(const fs::path& dir, std::string_view typed) {
    std::error_code error;
    const std::string exact = hostNameFromDos(typed);
    if (fs::symlink_status(dir / exact, error).type() != fs::file_type::not_found && !error) return exact;

    std::string best;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (hostNameMatches(name, typed) && (best.empty() || name < best)) best = std::move(name);
    }
    return best;
}

}  // namespace

DosDrive::DosDrive(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::filesystem::path> DosDrive::hostPath(std::string_view spec) const {
    if (spec.find('\0') != std::string_view::npos) return std::nullopt;
    if (spec.size() >= 2 && spec[1] == ':') {
        if (lowerAscii(spec[0]) != 'c') return std::nullopt;
        spec.remove_prefix(2);
    }
    // A colon anywhere else is not something the host can take.
    if (spec.find(':') != std::string_view::npos) return std::nullopt;

    // C:\ is the current directory, so relative and absolute agree.
    std::vector<std::string_view> components;
    while (!spec.empty()) {
        const auto end = std::find_if(spec.begin(), spec.end(), isSeparator);
        const auto length = static_cast<std::size_t>(end - spec.begin());
        const std::string_view component = trimTrailingBlanks(spec.substr(0, length));
        if (!component.empty()) components.push_back(component);
        spec.remove_prefix(end == spec.end() ? length : length + 1);
    }

    std::error_code error;
    const fs::path root = fs::canonical(root_, error);
    if (error) return std::nullopt;

    std::vector<std::string> names;  // host names below root_, as resolved so far
    fs::path dir = root_;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string_view component = components[i];
        const bool last = i + 1 == components.size();
        if (component == ".") continue;
        if (component == "..") {
            if (names.empty()) return std::nullopt;
            names.pop_back();
            dir = root_;
            for (const auto& name : names) dir /= name;
            continue;
        }
        if (component.size() > maxComponentLength) return std::nullopt;

        std::string name = matchEntry(dir, component);
        if (name.empty()) {
            if (!last) return std::nullopt;
            return dir / hostNameFromDos(component);  // a new file keeps its name as typed
        }
        const fs::path next = dir / name;
        if (last && !fs::is_symlink(fs::symlink_status(next, error))) return next;

        const fs::path real = fs::canonical(next, error);
        if (error || !isWithin(real, root)) return std::nullopt;
        if (last) return next;
        if (!fs::is_directory(real, error)) return std::nullopt;
        names.push_back(std::move(name));
        dir = next;
    }
    return dir;
}

std::string DosDrive::findFirstFile(std::string_view spec) const {
    const auto path = hostPath(spec);
    if (!path) return "";
    std::error_code error;
    if (!fs::is_regular_file(fs::status(*path, error))) return "";
    return path->filename().string();
}

bool DosDrive::directoryExists(std::string_view drive, std::string_view path) const {
    if (!drive.empty() && (drive.size() != 2 || drive[1] != ':')) return false;
    std::string spec = drive.empty() ? std::string("C:") : std::string(drive);
    spec += path;
    const auto host = hostPath(spec);
    if (!host) return false;
    std::error_code error;
    return fs::is_directory(fs::status(*host, error));
}

bool DosDrive::namesOtherThanFile(std::string_view spec) const {
    const auto path = hostPath(spec);
    struct stat st {};
    return path && ::lstat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !(S_ISLNK(st.st_mode) && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

bool DosDrive::sameFile(std::string_view a, std::string_view b) const {
    const auto pathA = hostPath(a);
    const auto pathB = hostPath(b);
    if (!pathA || !pathB) return false;
    struct stat statA {};
    struct stat statB {};
    if (::stat(pathA->c_str(), &statA) != 0 || ::stat(pathB->c_str(), &statB) != 0) return false;
    return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

}  // namespace kova
