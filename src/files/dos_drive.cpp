// SPDX-License-Identifier: Apache-2.0
// DOS names over a host directory.
//
// The drive's root is held open, and a specification is resolved beneath
// it one component at a time. Each component is looked up in the directory
// reached so far, read through its descriptor: the exact name first, else
// the first case-insensitive match in sorted order. "." and ".." move within
// the DOS path as typed, so ".." after a symbolic link goes back to where
// the link was, and never above the drive's root.
//
// Symbolic links are read and followed here, by hand, so that the path kept
// for the kernel holds real directories only. The kernel then opens it with
// openat2 beneath the root and refusing every link (or, before Linux 5.6,
// one component at a time with O_NOFOLLOW): a directory swapped for a link
// after the check makes the open fail, it never leads out of the drive. A
// link that leads out, or a dangling final link, leaves the name naming
// nothing.
#include "files/dos_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "files/host_names.h"
#include "files/name_lookup.h"
#include "text/text.h"

namespace kova {

namespace {

namespace fs = std::filesystem;

// Longer components cannot be host names.
constexpr std::size_t maxComponentLength = 255;
// As the kernel's own limit on links in one resolution.
constexpr int maxLinks = 40;

char lowerAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool isSeparator(char ch) { return ch == '\\' || ch == '/'; }

std::string joined(const std::vector<std::string>& names) {
    std::string path;
    for (const auto& name : names) {
        if (!path.empty()) path += '/';
        path += name;
    }
    return path;
}

std::vector<std::string> splitPath(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto slash = text.find('/');
        parts.emplace_back(text.substr(0, slash));
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return parts;
}

struct Entry {
    std::vector<std::string> real;  // from the root, no links
    bool exists = false;
    // What the entry held when it was asked about, when it is no link.
    std::optional<struct stat> status;
};

// Errors that say the path leads to no directory now: it changed on the
// way, or it leads out of the drive.
bool namesNothing(int err) { return answersAbsent(err) || err == ENOTDIR || err == ELOOP || err == EXDEV; }

// Resolves links beneath one root; the real path of every directory on the
// way is known, so ".." in a link's target is the real parent.
class Resolver {
public:
    Resolver(SystemCalls& calls, const fs::path& rootPath, int root, const std::string& canonicalRoot)
        : calls_(calls), rootPath_(rootPath), root_(root), canonicalRoot_(canonicalRoot) {}

    // -1 when the path no longer leads to a directory beneath the root;
    // any other failure throws.
    int openDirectory(const std::vector<std::string>& real) const {
        const std::string path = joined(real);
        const auto shown = [&] { return rootPath_ / path; };
        const int fd = openBeneath(calls_, shown, root_, path, O_PATH | O_DIRECTORY);
        if (fd < 0 && !namesNothing(errno)) failLookup("Cannot open", shown, errno);
        return fd;
    }

    // What the link name in dir holds; nullopt when it is a link no more
    // (it changed since it was asked about) or its target will not fit.
    std::optional<std::string> linkTarget(const CallFile& shown, int dir, const std::string& name,
                                          off_t length) const {
        std::string target(static_cast<std::size_t>(std::max<off_t>(length, 0)) + 256, '\0');
        const ssize_t size = calls_.readLinkAt(shown, dir, name.c_str(), target.data(), target.size());
        if (size < 0 && errno != EINVAL && !answersAbsent(errno)) failLookup("Cannot open", shown, errno);
        if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(size));
        return target;
    }

    // The entry name of the directory real, with links expanded.
    std::optional<Entry> expand(const std::vector<std::string>& real, const std::string& name) {
        const Descriptor dir(openDirectory(real));
        if (!dir) return std::nullopt;
        return expandIn(dir.get(), real, name);
    }

    // The same in dir, the directory real held open.
    std::optional<Entry> expandIn(int dir, const std::vector<std::string>& real, const std::string& name) {
        Entry entry{real, false, std::nullopt};
        entry.real.push_back(name);
        struct stat info {};
        const auto shown = [&] { return rootPath_ / joined(entry.real); };
        if (calls_.fstatAt(shown, dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!answersAbsent(errno)) failLookup("Cannot open", shown, errno);
            return entry;
        }
        entry.exists = true;
        if (!S_ISLNK(info.st_mode)) {
            entry.status = info;
            return entry;
        }
        if (++links_ > maxLinks) return std::nullopt;

        const auto target = linkTarget(shown, dir, name, info.st_size);
        if (!target) return std::nullopt;

        std::vector<std::string> base = real;
        std::string_view rest = *target;
        if (rest.front() == '/') {
            // Absolute: only a path into the drive itself counts.
            if (rest.substr(0, canonicalRoot_.size()) != canonicalRoot_) return std::nullopt;
            rest.remove_prefix(canonicalRoot_.size());
            if (!rest.empty() && rest.front() != '/' && canonicalRoot_ != "/") return std::nullopt;
            base.clear();
        }
        Entry reached{base, true, std::nullopt};
        for (const std::string& part : splitPath(rest)) {
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (reached.real.empty()) return std::nullopt;
                reached.real.pop_back();
                continue;
            }
            auto next = expand(reached.real, part);
            if (!next || !next->exists) return std::nullopt;
            reached = std::move(*next);
        }
        return reached;
    }

    SystemCalls& calls() const { return calls_; }

private:
    SystemCalls& calls_;
    const fs::path& rootPath_;
    int root_;
    const std::string& canonicalRoot_;
    int links_ = 0;
};

// The location of an entry known by its real path.
std::optional<Location> locationOf(const Resolver& resolver, const SharedDirectory& root,
                                   std::vector<std::string> real) {
    Location where;
    where.calls = &resolver.calls();
    if (real.empty()) {
        where.directory = root;
        where.name = ".";
        return where;
    }
    where.name = real.back();
    real.pop_back();
    const int dir = resolver.openDirectory(real);
    if (dir < 0) return std::nullopt;
    where.directory = std::make_shared<const Descriptor>(dir);
    return where;
}

}  // namespace

DosDrive::DosDrive(std::filesystem::path root, SystemCalls& calls) : root_(std::move(root)), calls_(calls) {
    rootFd_ = std::make_shared<const Descriptor>(
        calls_.openAt(root_, AT_FDCWD, root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::error_code error;
    canonicalRoot_ = fs::canonical(root_, error).string();
}

namespace {

// The components of a specification beneath C:\ (the current directory, so
// relative and absolute agree); none when it names no place on the drive.
std::optional<std::vector<std::string_view>> componentsOf(std::string_view spec) {
    if (spec.find('\0') != std::string_view::npos) return std::nullopt;
    if (spec.size() >= 2 && spec[1] == ':') {
        if (lowerAscii(spec[0]) != 'c') return std::nullopt;
        spec.remove_prefix(2);
    }
    // A colon anywhere else is not something the host can take.
    if (spec.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> components;
    while (!spec.empty()) {
        const auto end = std::find_if(spec.begin(), spec.end(), isSeparator);
        const auto length = static_cast<std::size_t>(end - spec.begin());
        const std::string_view component = trimTrailingBlanks(spec.substr(0, length));
        if (!component.empty()) components.push_back(component);
        spec.remove_prefix(end == spec.end() ? length : length + 1);
    }
    return components;
}

// One walk down a specification's components: where the typed path has
// reached, the way back for "..", and the names as found, for messages.
class Walk {
public:
    Walk(SystemCalls& calls, const fs::path& root, const SharedDirectory& rootFd,
         const std::string& canonicalRoot)
        : calls_(calls), root_(root), rootFd_(rootFd), resolver_(calls, root, rootFd->get(), canonicalRoot) {}

    fs::path shownPath() const {
        fs::path path = root_;
        for (const auto& name : shown_) path /= name;
        return path;
    }

    bool back() {
        if (history_.empty()) return false;
        real_ = std::move(history_.back());
        history_.pop_back();
        shown_.pop_back();
        here_.reset();
        return true;
    }

    // The directory reached, opened once for every question about its
    // entries and for the location found there; it names nothing when it
    // cannot be opened.
    const SharedDirectory& current() {
        if (!here_)
            here_ =
                real_.empty() ? rootFd_ : std::make_shared<const Descriptor>(resolver_.openDirectory(real_));
        return here_;
    }

    // The next component, as its entry's name; empty when none matches,
    // nullopt when the directory cannot be opened.
    std::optional<std::string> match(std::string_view component) {
        const SharedDirectory& dir = current();
        if (!*dir) return std::nullopt;
        const auto shown = [this] { return shownPath(); };
        return matchEntry(LookupDirectory{calls_, shown, dir->get()}, component);
    }

    // A new file keeps its name as typed, in UTF-8.
    std::optional<Location> newFile(std::string_view component) {
        Location where;
        where.calls = &calls_;
        where.directory = current();
        where.name = hostNameFromDos(component);
        shown_.push_back(where.name);
        where.shown = shownPath();
        return where;
    }

    std::optional<Entry> expand(const std::string& name) {
        return resolver_.expandIn(current()->get(), real_, name);
    }

    // The last component's entry; a link keeps where it was met.
    std::optional<Location> found(const Entry& entry, const std::string& name) {
        shown_.push_back(name);
        std::vector<std::string> direct = real_;
        direct.push_back(name);
        std::optional<Location> where;
        if (entry.real == direct) {
            where.emplace();
            where->calls = &calls_;
            where->directory = current();
            where->name = name;
            where->shown = shownPath();
            // Just asked about, in this very directory: not asked again.
            if (entry.status) {
                where->found = identityOf(*entry.status);
                where->foundType = entry.status->st_mode & S_IFMT;
                return where;
            }
        } else {
            where = locationOf(resolver_, rootFd_, entry.real);
            if (!where) return std::nullopt;
            where->linkDirectory = current();
            where->linkName = name;
        }
        where->shown = shownPath();
        recordFoundOrFail(*where, "Cannot open");
        return where;
    }

    // A directory to go on in; anything else names nothing.
    bool enter(Entry entry, const std::string& name) {
        auto next = std::make_shared<const Descriptor>(resolver_.openDirectory(entry.real));
        if (!*next) return false;
        shown_.push_back(name);
        history_.push_back(std::move(real_));
        real_ = std::move(entry.real);
        here_ = std::move(next);
        return true;
    }

    // The last component: its entry, or a new file of that name.
    std::optional<Location> last(std::string_view component) {
        const auto name = match(component);
        if (!name) return std::nullopt;
        if (name->empty()) return newFile(component);
        const auto entry = expand(*name);
        if (!entry) return std::nullopt;
        return found(*entry, *name);
    }

    // A component before the last: the directory it names, entered.
    bool into(std::string_view component) {
        const auto name = match(component);
        if (!name || name->empty()) return false;
        auto entry = expand(*name);
        if (!entry || !entry->exists) return false;
        return enter(std::move(*entry), *name);
    }

    // Where the walk ended, when the last component was a directory's.
    std::optional<Location> here() const {
        auto where = locationOf(resolver_, rootFd_, real_);
        if (where) {
            where->shown = shownPath();
            recordFoundOrFail(*where, "Cannot open");
        }
        return where;
    }

private:
    SystemCalls& calls_;
    const fs::path& root_;
    const SharedDirectory& rootFd_;
    Resolver resolver_;
    std::vector<std::string> real_;
    SharedDirectory here_;  // real_, held open once asked for
    std::vector<std::vector<std::string>> history_;
    std::vector<std::string> shown_;
};

// The status of what a name resolved to; nullopt when nothing is there (or
// nothing can be, the name being too long); any other failure throws.
std::optional<struct stat> entryStatus(const Location& where) {
    struct stat info {};
    if (where.calls->fstatAt(where.shown, where.directory->get(), where.name.c_str(), &info,
                             AT_SYMLINK_NOFOLLOW) == 0)
        return info;
    if (!answersAbsent(errno)) failLookup("Cannot open", where.shown, errno);
    return std::nullopt;
}

}  // namespace

std::optional<Location> DosDrive::locate(std::string_view spec) const {
    const SystemCalls::Resolving resolving;
    if (!*rootFd_) return std::nullopt;
    const auto components = componentsOf(spec);
    if (!components) return std::nullopt;
    Walk walk(calls_, root_, rootFd_, canonicalRoot_);
    for (std::size_t i = 0; i < components->size(); ++i) {
        const std::string_view component = (*components)[i];
        const bool last = i + 1 == components->size();
        if (component == ".") continue;
        if (component == "..") {
            if (!walk.back()) return std::nullopt;
            continue;
        }
        if (component.size() > maxComponentLength) return std::nullopt;
        if (last) return walk.last(component);
        if (!walk.into(component)) return std::nullopt;
    }
    return walk.here();
}

std::optional<std::filesystem::path> DosDrive::hostPath(std::string_view spec) const {
    if (auto where = locate(spec)) return where->shown;
    return std::nullopt;
}

std::string DosDrive::findFirstFile(std::string_view spec) const {
    const SystemCalls::Resolving resolving;
    const auto where = locate(spec);
    if (!where) return "";
    const auto info = entryStatus(*where);
    if (!info || !S_ISREG(info->st_mode)) return "";
    return where->shown.filename().string();
}

bool DosDrive::directoryExists(std::string_view drive, std::string_view path) const {
    const SystemCalls::Resolving resolving;
    if (!drive.empty() && (drive.size() != 2 || drive[1] != ':')) return false;
    std::string spec = drive.empty() ? std::string("C:") : std::string(drive);
    spec += path;
    const auto where = locate(spec);
    if (!where) return false;
    const auto info = entryStatus(*where);
    return info && S_ISDIR(info->st_mode);
}

bool DosDrive::namesOtherThanFile(std::string_view spec) const {
    const SystemCalls::Resolving resolving;
    const auto where = locate(spec);
    if (!where) return false;
    const auto info = entryStatus(*where);
    return info && !S_ISREG(info->st_mode);
}

std::optional<FileIdentity> DosDrive::identity(std::string_view spec) const {
    const SystemCalls::Resolving resolving;
    const auto where = locate(spec);
    if (!where) return std::nullopt;
    const auto info = entryStatus(*where);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    return identityOf(*info);
}

bool DosDrive::sameFile(std::string_view a, std::string_view b) const {
    const auto first = identity(a);
    const auto second = identity(b);
    return first && second && *first == *second;
}

}  // namespace kova
