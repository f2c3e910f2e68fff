// SPDX-License-Identifier: Apache-2.0
#include "filespec/file_spec.h"

#include <algorithm>
#include <string_view>

#include "files/files.h"
#include "text/text.h"

namespace kova {

namespace {

constexpr std::string_view illegalCharacters = "\"*|?,<>;+ ";

// value in capitals, cut to width and filled with blanks.
std::string fixedField(std::string_view value, std::size_t width) {
    std::string field(value.substr(0, std::min(value.size(), width)));
    std::transform(field.begin(), field.end(), field.begin(), capital);
    field.resize(width, ' ');
    return field;
}

}  // namespace

void setSpecText(FileSpec& spec, std::string_view typed) {
    spec.text.assign(typed.substr(0, std::min<std::size_t>(typed.size(), 128)));
    spec.text.resize(128, ' ');
}

std::optional<Location> resolvedName(const FileSpec& spec, const Files& files, std::string_view typed) {
    if (!spec.whereTyped.empty() && spec.whereTyped == typed) return spec.where;
    return files.locate(typed);
}

void parseFileSpec(FileSpec& spec, const Files& files) {
    const std::string_view text = spec.text;
    spec.drive.assign(2, ' ');
    spec.path.assign(106, ' ');
    spec.name.assign(12, ' ');
    spec.exists = false;
    spec.illegalCount = 0;
    spec.pathStatus = pathFound;
    spec.where.reset();
    spec.whereTyped.clear();

    // L counts the text without its blanks at both ends, but the characters
    // examined start at the first one, so a leading blank is illegal.
    const std::size_t length = trimBlanks(text).size();
    spec.illegalCount = static_cast<std::int16_t>(
        std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
                      [](char ch) { return illegalCharacters.find(ch) != std::string_view::npos; }));
    if (spec.illegalCount > 0) return;

    if (text.size() >= 2 && text[1] == ':') spec.drive = fixedField(text.substr(0, 2), 2);

    // Backward from the end: characters are collected once a backslash has
    // been passed and until a colon is.
    std::string path;
    bool backslashSeen = false;
    bool colonSeen = false;
    for (std::size_t i = text.size(); i-- > 0;) {
        backslashSeen = backslashSeen || text[i] == '\\';
        colonSeen = colonSeen || text[i] == ':';
        if (backslashSeen && !colonSeen) path.push_back(text[i]);
    }
    std::reverse(path.begin(), path.end());
    spec.path = fixedField(path, 106);

    // Everything after the last backslash or colon. Longer names than the
    // field holds keep their first 12 characters.
    const std::string_view typed = text.substr(0, length);
    const auto mark = typed.find_last_of("\\:");
    const std::string_view name = mark == std::string_view::npos ? typed : typed.substr(mark + 1);
    spec.name = fixedField(name, 12);

    // The host cannot take a colon elsewhere than after the drive letter:
    // such a text names no file in no directory.
    const auto colon = typed.find(':');
    if (colon != std::string_view::npos && (colon != 1 || typed.find(':', 2) != std::string_view::npos)) {
        spec.pathStatus = pathNotFound;
        return;
    }

    // Without a name the directory part is all there is to ask about.
    if (name.empty()) {
        if (!files.directoryExists(trimBlanks(spec.drive), trimBlanks(spec.path)))
            spec.pathStatus = pathNotFound;
        return;
    }
    // Resolved once: whether a regular file is there, and whether its
    // directories are all there (by backslash or by slash, which the file
    // layer takes too), are read from what it resolved to, so the checks
    // and the work that follows are about the same directory.
    spec.where = files.locate(typed);
    spec.whereTyped = typed;
    if (!spec.where) spec.pathStatus = pathNotFound;
    if (spec.where && spec.where->found && spec.where->foundType == S_IFREG) spec.exists = true;
    // A directory part longer than its field is checked as the field holds
    // it, as it always was.
    if (path.size() > spec.path.size() &&
        !files.directoryExists(trimBlanks(spec.drive), trimBlanks(spec.path)))
        spec.pathStatus = pathNotFound;
}

}  // namespace kova
