// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_messages.h"

#include <algorithm>
#include <cstdint>

#include "cli/kova_commands.h"
#include "files/host_names.h"
#include "table/translation_table.h"
#include "text/text.h"
#include "text/utf8.h"

namespace kova {

namespace cli {

std::string capitals(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), capital);
    return result;
}

// The final component of a table file's name, before it is cut.
std::string_view namePart(std::string_view tableFile) {
    tableFile = trimBlanks(tableFile);
    const auto mark = tableFile.find_last_of("\\/:");
    return mark == std::string_view::npos ? tableFile : tableFile.substr(mark + 1);
}

// A host name as the window types it: code page 437, one byte a character.
// A character that code page 437 lacks (or a name that is not UTF-8) cannot
// be typed there; such a name keeps its bytes, as kova always wrote them.
std::string dosSpelling(std::string_view hostName) {
    if (auto dos = dosNameFromHost(hostName)) return std::move(*dos);
    return std::string(hostName);
}

bool typable(std::string_view hostName) { return dosNameFromHost(hostName).has_value(); }

// The header name that kova wrote before it spelled names in code page 437,
// when that differs: files it made then still open.
std::optional<std::string> earlierHeaderName(std::string_view tableFile) {
    const std::string_view part = namePart(tableFile);
    if (!typable(part) || dosSpelling(part) == part) return std::nullopt;
    return std::string(trimBlanks(capitals(part.substr(0, std::min(part.size(), tableNameSize)))));
}

std::string headerNameOption(const std::string& name) {
    const std::string normal = capitals(trimBlanks(dosSpelling(name)));
    if (normal.empty()) throw Refusal{"--name: the table name is empty"};
    if (normal.size() > tableNameSize)
        throw Refusal{"--name: " + q(name) + " is longer than " + std::to_string(tableNameSize) +
                      " characters"};
    return normal;
}

std::string tableCheckReason(const TableRead& table) {
    if (table.check == TableFileCheck::tooShort)
        return "shorter than 256 bytes (" + std::to_string(table.length) + " bytes)";
    return "a byte value occurs twice in its first 256 bytes";
}

std::string untypableNote(const std::string& file) {
    return "kova: note: " + q(file) +
           " has a character that code page 437 lacks; the header keeps its UTF-8 bytes, "
           "and kovashield cannot load this table under that name\n";
}

std::string q(std::string_view name) { return kova::quoted(name); }

}  // namespace cli

namespace {

// The length of a UTF-8 sequence at the start of text that a terminal shows
// as one printable character (U+00A0 and up); 0 for anything else, C1
// controls and malformed bytes included.
std::size_t printableSequence(std::string_view text) {
    const DecodedChar decoded =
        decodeUtf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, Utf8Mode::strict);
    return decoded.valid && decoded.character >= 0xa0 ? static_cast<std::size_t>(decoded.length) : 0;
}

// The $'...' escape of a byte that must not reach a terminal as it is.
std::string byteEscape(unsigned char b) {
    switch (b) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        case 0x1b:
            return "\\E";
        default: {
            std::string octal = "\\";
            for (const int shift : {6, 3, 0}) octal.push_back(static_cast<char>('0' + ((b >> shift) & 7)));
            return octal;
        }
    }
}

// Letters beyond ASCII count as letters, as in ls: an archive's RéSUMé.KOV
// stays as greppable as its ANDRE.KOV.
bool needsNoQuotes(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80) {
            const std::size_t length = printableSequence(name.substr(i));
            if (length == 0) return false;
            i += length;
            continue;
        }
        if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
              std::string_view("._/+-:,@%=").find(name[i]) != std::string_view::npos))
            return false;
        ++i;
    }
    return true;
}

}  // namespace

using cli::capitals;
using cli::dosSpelling;
using cli::namePart;

namespace {

// A quoted name as it is written: runs between '...' for what a terminal
// shows as it is, between $'...' for escapes, a bare \' for a quote.
class QuotedName {
public:
    void plain(std::string_view text) {
        enter(true);
        result_.append(text);
    }
    void escaped(unsigned char b) {
        enter(false);
        result_ += byteEscape(b);
    }
    void quote() {
        close();
        result_ += "\\'";
    }
    std::string finish() {
        close();
        return result_.empty() ? "''" : result_;
    }

private:
    void enter(bool quotes) {
        if (inEscape_ && !quotes) return;
        if (inQuotes_ && quotes) return;
        close();
        inQuotes_ = quotes;
        inEscape_ = !quotes;
        result_ += quotes ? "'" : "$'";
    }
    void close() {
        if (inQuotes_ || inEscape_) result_.push_back('\'');
        inQuotes_ = inEscape_ = false;
    }

    std::string result_;
    bool inQuotes_ = false;
    bool inEscape_ = false;
};

}  // namespace

std::string quoted(std::string_view name, bool always) {
    if (!always && needsNoQuotes(name)) return std::string(name);
    QuotedName result;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x20 && b < 0x7f && b != '\'') {
            result.plain(name.substr(i++, 1));
        } else if (const std::size_t length = b >= 0x80 ? printableSequence(name.substr(i)) : 0) {
            result.plain(name.substr(i, length));
            i += length;
        } else if (b == '\'') {
            result.quote();
            ++i;
        } else {
            result.escaped(b);
            ++i;
        }
    }
    return result.finish();
}

namespace {

// "Cannot", "A subcommand", but not "KOVA".
std::string lowerFirstWord(std::string message) {
    if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' &&
        ((message[1] >= 'a' && message[1] <= 'z') || message[1] == ' '))
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    return message;
}

}  // namespace

std::string gnuMessage(const PlatformFailure& failure, const std::vector<std::string>& names) {
    if (failure.file().empty()) return gnuMessage(std::string(failure.what()), names);
    const std::string& file = failure.file();
    const bool named = std::find(names.begin(), names.end(), file) != names.end();
    return lowerFirstWord(failure.action() + " " + (named ? kova::quoted(file) : file) + ": " +
                          failure.reason());
}

std::string gnuMessage(std::string message, std::vector<std::string> names) {
    message = lowerFirstWord(std::move(message));
    // Longest first: a name that holds another is quoted whole.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& name : names) {
        if (name.empty()) continue;
        const std::string plain = " " + name + ": ";
        if (const auto at = message.find(plain); at != std::string::npos) {
            message.replace(at, plain.size(), " " + kova::quoted(name) + ": ");
            break;
        }
    }
    return message;
}

std::string headerNameFor(std::string_view tableFile) {
    const std::string name = dosSpelling(namePart(tableFile));
    return std::string(
        trimBlanks(capitals(std::string_view(name).substr(0, std::min(name.size(), tableNameSize)))));
}

std::string printable(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            result.push_back(c);
        } else if (b >= 0x80) {
            result += hostNameFromDos(std::string_view(&c, 1));
        } else {
            result += "\\x";
            result.push_back(hex[b >> 4]);
            result.push_back(hex[b & 15]);
        }
    }
    return result;
}

}  // namespace kova
