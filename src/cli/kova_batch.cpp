// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/kova_messages.h"

namespace kova {

namespace {

// ASCII letters alone, whatever the locale; other bytes stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string join(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The input's path under the output directory: its components without the
// empty and "." ones. A ".." would lead out of it.
std::optional<std::string> mirrored(const std::string& outputDir, const std::string& input) {
    std::string result = outputDir;
    // The <= lets an empty last part through, and min turns npos into the end of the input. Under
    // "out", "/a//b/" gives "out/a/b".
    for (std::size_t at = 0; at <= input.size();) {
        const std::size_t end = std::min(input.find('/', at), input.size());
        const std::string part = input.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        // Refused and not resolved, even where the path as a whole would stay inside.
        if (part == "..") return std::nullopt;
        result = join(result, part);
    }
    return result;
}

// The suffix that name ends in, if any.
std::optional<std::string> suffixOf(std::string_view name, const BatchNaming& naming) {
    // The first match in the list's order wins, and its spelling there is returned, not the one in
    // the name.
    for (const auto& suffix : naming.suffixes)
        if (endsWithSuffix(name, suffix)) return suffix;
    return std::nullopt;
}

// Three suffixes read as the first, a comma, the second, "or" and the third, each quoted.
std::string listed(const std::vector<std::string>& suffixes) {
    std::string text;
    for (std::size_t i = 0; i < suffixes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == suffixes.size() ? " or " : ", ") + kova::quoted(suffixes[i]);
    return text;
}

// Works on the name alone, without touching the disk; the callers add the status. A refused entry
// keeps an empty output.
BatchFile entryFor(const std::string& input, const BatchNaming& naming) {
    BatchFile file{input, {}, {}, false};
    if (input == "-") {
        file.refused = "-: the batch form takes files, not standard input";
        return file;
    }
    const auto suffix = suffixOf(input, naming);
    if (naming.encrypting && suffix) {
        file.refused = kova::quoted(input) + ": already ends in " + kova::quoted(*suffix) + "; skipped";
        return file;
    }
    if (!naming.encrypting && !suffix) {
        file.refused =
            kova::quoted(input) + ": does not end in " + listed(naming.suffixes) + " (-S sets the suffix)";
        return file;
    }
    // Decrypting has a suffix by now, as the check above returned without one. It is cut by
    // length, so A.KOV with the extension .txt gives A.txt.
    std::string output = naming.encrypting
                             ? input + naming.suffixes.front()
                             : input.substr(0, input.size() - suffix->size()) + naming.extension.value_or("");
    if (naming.outputDir) {
        const auto under = mirrored(*naming.outputDir, output);
        if (!under) {
            file.refused = kova::quoted(input) + ": a path with '..' has no place under --output-dir";
            return file;
        }
        output = *under;
    }
    file.output = output;
    return file;
}

void walk(const std::string& dir, const BatchNaming& naming, std::vector<BatchFile>& files) {
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) {
        files.push_back(
            {dir, {}, "cannot read the directory " + kova::quoted(dir) + ": " + std::strerror(errno), true});
        return;
    }
    // The names are gathered and the stream closed before going deeper, so nested directories do
    // not each hold one open.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    // readdir gives no fixed order; sorting makes the batch the same each time.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = join(dir, name);
        struct stat info {};
        // An entry that has gone since the listing is passed over. lstat reports a link as a link,
        // so it is neither walked nor taken as a file.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            walk(path, naming, files);
        } else if (S_ISREG(info.st_mode) && suffixOf(path, naming).has_value() != naming.encrypting) {
            files.push_back(entryFor(path, naming));
            files.back().status = info;
        }
    }
}

}  // namespace

bool endsWithSuffix(std::string_view name, std::string_view suffix) {
    // Something must be left once the suffix is cut off: neither ".kov" nor "dir/.kov" counts as
    // ending in .kov.
    if (name.size() <= suffix.size() || name[name.size() - suffix.size() - 1] == '/') return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return lower(a) == lower(b); });
}

std::vector<BatchFile> batchFiles(const std::vector<std::string>& files, bool recursive,
                                  const BatchNaming& naming) {
    std::vector<BatchFile> result;
    for (const auto& file : files) {
        struct stat info {};
        // stat follows links, so a link given by name may stand for a directory, unlike one met in
        // walk. If it fails, the file is still listed, without a status.
        const bool known = file != "-" && ::stat(file.c_str(), &info) == 0;
        if (known && S_ISDIR(info.st_mode)) {
            if (recursive)
                walk(file, naming, result);
            else
                result.push_back({file, {}, kova::quoted(file) + ": a directory (-r walks it)", false});
            continue;
        }
        result.push_back(entryFor(file, naming));
        if (known) result.back().status = info;
    }
    return result;
}

}  // namespace kova
