// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_recover.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "base/failure.h"
#include "cipher/file_header.h"
#include "cli/kova_cli.h"
#include "cli/kova_io.h"
#include "cli/kova_messages.h"
#include "cli/kova_paths.h"
#include "files/files.h"
#include "recovery/ngram_model.h"
#include "recovery/table_recovery.h"
#include "table/translation_table.h"
#include "text/text.h"

namespace kova {

namespace fs = std::filesystem;

struct RecoverCommand::Args {
    std::string output;
    std::vector<std::string> known;
    std::vector<std::string> like;
    std::string type;
    std::uint64_t seed = 1;
    std::optional<double> timeLimit;
    std::vector<std::string> files;
};

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Refused {
    std::string message;
};

std::string q(const std::string& name) { return kova::quoted(name); }

// A plain value as the report shows it: the character where it is one.
std::string shownByte(int b) {
    char text[16];
    if (b > 0x20 && b < 0x7f && b != '\'' && b != '\\')
        std::snprintf(text, sizeof text, "'%c'", b);
    else if (b == ' ')
        std::snprintf(text, sizeof text, "blank");
    else if (b == '\r')
        std::snprintf(text, sizeof text, "CR");
    else if (b == '\n')
        std::snprintf(text, sizeof text, "LF");
    else
        std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

using cli::identityOfPath;

bool isFile(const std::string& file) { return identityOfPath(file).has_value(); }

// Reads a whole file through the file layer; each block goes to use.
void readFile(const std::string& file, const KovaStreams& io,
              const std::function<void(std::span<const std::uint8_t>)>& use) {
    if (!isFile(file)) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0) throw Refused{q(file) + ": not a regular file"};
    }
    try {
        OpenFiles files;
        files.setFaultInjector(io.faults);
        FileSource source(files, file);
        Bytes block(std::size_t{1} << 20);
        while (const std::size_t n = source.read(block.data(), block.size())) {
            throwIfStopped();
            use(std::span(block.data(), n));
        }
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure, {file}));
    }
}

Bytes wholeFile(const std::string& file, const KovaStreams& io) {
    Bytes all;
    readFile(file, io, [&](auto block) { all.insert(all.end(), block.begin(), block.end()); });
    return all;
}

// One encrypted file: its table name, its length, its first bytes and, for
// one whose original is known, its whole body.
struct Encrypted {
    std::string file;
    std::string tableName;
    std::uint64_t bodyLength = 0;
    Bytes beginning;
    Bytes body;
};

Encrypted readEncrypted(const std::string& file, bool keepBody, CipherCounts& counts, const KovaStreams& io) {
    Encrypted result{file, {}, 0, {}, {}};
    std::string header;
    readFile(file, io, [&](std::span<const std::uint8_t> block) {
        if (header.size() < headerSize) {
            const std::size_t take = std::min(block.size(), headerSize - header.size());
            header.append(reinterpret_cast<const char*>(block.data()), take);
            block = block.subspan(take);
        }
        if (block.empty()) return;
        counts.add(block);
        result.bodyLength += block.size();
        if (result.beginning.size() < 16)
            result.beginning.insert(result.beginning.end(), block.begin(),
                                    block.begin() + static_cast<long>(std::min<std::size_t>(
                                                        block.size(), 16 - result.beginning.size())));
        if (keepBody) result.body.insert(result.body.end(), block.begin(), block.end());
    });
    counts.endFile();
    if (header.substr(0, headerSignature.size()) != headerSignature)
        throw Refused{q(file) + ": not encrypted by KOVA (no " + std::string(headerSignature) +
                      " signature)"};
    if (header.size() < headerSize)
        throw Refused{q(file) + ": the header is cut short (" + std::to_string(header.size()) + " of " +
                      std::to_string(headerSize) + " bytes)"};
    result.tableName = std::string(trimBlanks(FileHeader::from(header).tableName));
    return result;
}

// ORIGINAL=ENCRYPTED, split where the original is a file (names may hold
// an equals sign too).
std::pair<std::string, std::string> splitKnown(const std::string& pair) {
    for (std::size_t at = pair.find('='); at != std::string::npos; at = pair.find('=', at + 1)) {
        const std::string left = pair.substr(0, at);
        if (isFile(left)) return {left, pair.substr(at + 1)};
    }
    const auto at = pair.find('=');
    if (at == std::string::npos || at == 0 || at + 1 == pair.size())
        throw Refused{"--known: " + q(pair) + " is not ORIGINAL=ENCRYPTED"};
    throw Refused{"--known: " + q(pair.substr(0, at)) + ": no such file"};
}

std::string describeClash(const Disagreement& clash) {
    std::ostringstream text;
    if (clash.otherIsPlain)
        text << "encrypted 0x" << std::hex << int{clash.cipher} << std::dec << " stands for "
             << shownByte(clash.plain) << " here and for " << shownByte(clash.other) << " elsewhere";
    else
        text << shownByte(clash.plain) << " is encrypted as 0x" << std::hex << int{clash.cipher}
             << " here and as 0x" << int{clash.other} << std::dec << " elsewhere";
    return text.str();
}

// A piece of evidence that fixes entries, by name.
struct Witness {
    std::string what;
    FixedEntries entries;
};

// Adds the witnesses that agree with the rest, those that clash with
// fewest others first; reports the ones left out.
FixedEntries agreeing(const std::vector<Witness>& witnesses, const KovaStreams& io) {
    std::vector<std::size_t> clashes(witnesses.size(), 0);
    for (std::size_t i = 0; i < witnesses.size(); ++i)
        for (std::size_t j = 0; j < witnesses.size(); ++j)
            if (i != j && conflictWith(witnesses[i].entries, witnesses[j].entries)) ++clashes[i];
    std::vector<std::size_t> order(witnesses.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto l, auto r) { return clashes[l] < clashes[r]; });
    FixedEntries fixed;
    for (const auto i : order) {
        if (const auto clash = conflictWith(fixed, witnesses[i].entries)) {
            io.err << "kova: " << witnesses[i].what << " contradicts the other evidence ("
                   << describeClash(*clash) << "); not used\n";
            continue;
        }
        mergeInto(fixed, witnesses[i].entries);
    }
    return fixed;
}

void writeTable(const std::string& file, const RecoveredTable& found, const KovaStreams& io) {
    TranslationTable table;
    for (int p = 0; p < 256; ++p) table.encodeTable[p] = found.cipherOf[p];
    for (int c = 0; c < 256; ++c) table.decodeTable[c] = found.plainOf[c];
    auto bytes = tableFileBytes(table);
    try {
        // As table new writes one: unnamed and owner-only, synced, and named
        // only when whole; a name taken meanwhile is never replaced.
        OpenFiles files;
        files.setFaultInjector(io.faults);
        files.openReplacement(fs::path(file), 1, Files::privateMode, false, false);
        files.writeBytes(1, bytes);
        bytes.fill(0);
        throwIfStopped();
        files.commitFile(1, true);
    } catch (const NameTaken&) {
        throw Refused{q(file) + ": already exists; a recovered table never replaces a file"};
    } catch (const PlatformFailure& failure) {
        throw PlatformFailure(gnuMessage(failure, {file}));
    }
}

void report(const RecoveredTable& found, const FixedEntries& fixed, const CipherCounts& counts,
            const KovaStreams& io) {
    std::vector<int> inferred;
    int unseen = 0;
    int proven = 0;
    for (int c = 0; c < 256; ++c) {
        if (found.sourceOf[c] == EntrySource::inferred) inferred.push_back(c);
        if (found.sourceOf[c] == EntrySource::unseen) ++unseen;
        if (found.sourceOf[c] == EntrySource::proven && counts.count(static_cast<std::uint8_t>(c)) > 0)
            ++proven;
    }
    io.err << "kova: proven by known originals and file beginnings: " << fixed.size() << " entries ("
           << proven << " of the values in these files)\n";
    int sure = 0;
    int fair = 0;
    int guessed = 0;
    for (const int c : inferred) {
        const double margin = found.marginBits[c];
        (margin >= 10 ? sure : margin >= 2 ? fair : guessed) += 1;
    }
    if (inferred.empty())
        io.err << "kova: inferred from the statistics: none\n";
    else
        io.err << "kova: inferred from the statistics: " << inferred.size() << " entries: " << sure
               << " sure (swapping one with its best alternative costs 10 bits or more), " << fair
               << " likely (2 to 10 bits), " << guessed << " guessed (under 2 bits)\n";
    std::sort(inferred.begin(), inferred.end(),
              [&](int l, int r) { return found.marginBits[l] < found.marginBits[r]; });
    if (!inferred.empty()) {
        io.err << "kova: least sure:";
        for (std::size_t k = 0; k < std::min<std::size_t>(inferred.size(), 8); ++k) {
            const int c = inferred[k];
            char margin[32];
            std::snprintf(margin, sizeof margin, "%.1f", found.marginBits[c]);
            io.err << " " << shownByte(found.plainOf[c]) << " (" << margin << " bits, "
                   << counts.count(static_cast<std::uint8_t>(c)) << "x)";
        }
        io.err << "\n";
    }
    if (unseen > 0)
        io.err
            << "kova: " << unseen
            << " byte values never occur in these files: any choice decrypts them alike; they are filled so "
               "that the table is a permutation\n";
    char share[32];
    const double total = counts.total() == 0 ? 1.0 : static_cast<double>(counts.total());
    std::snprintf(share, sizeof share, "%.1f", 100.0 * static_cast<double>(found.inferredBytes) / total);
    io.err << "kova: " << share << " % of the files' " << counts.total()
           << " bytes rest on inferred entries\n";
    if (found.cutShort)
        io.err << "kova: the search was cut short by the time limit; the table is its best so far\n";
}

// The refusals of the options alone; the kind --type names, if any.
const FileKind* checkRecoverArgs(const RecoverCommand::Args& args) {
    if (args.output.empty()) throw Refused{"table recover: -o: the file name is empty"};
    if (args.output == "-")
        throw Refused{"table recover: a table is written to a file, not to standard output"};
    {
        struct stat info {};
        if (::lstat(args.output.c_str(), &info) == 0)
            throw Refused{q(args.output) + ": already exists; a recovered table never replaces a file"};
    }
    const FileKind* kind = nullptr;
    if (!args.type.empty()) {
        kind = findFileKind(args.type);
        if (!kind) {
            std::string names;
            for (const auto& k : fileKinds()) names += (names.empty() ? "" : ", ") + std::string(k.name);
            throw Refused{"--type: " + q(args.type) + " is not a kind kova knows (" + names + ")"};
        }
    }
    if (args.timeLimit && !(*args.timeLimit > 0))
        throw Refused{"--time-limit: give a number of seconds above 0"};
    return kind;
}

struct Known {
    std::string original;
    std::string encrypted;
};

// Every encrypted file once, by name or by another name of it.
std::vector<std::string> uniqueFiles(const std::vector<std::string>& given,
                                     const std::vector<Known>& knowns) {
    std::vector<std::string> names = given;
    for (const auto& known : knowns) names.push_back(known.encrypted);
    if (names.empty()) throw Refused{"table recover: no encrypted FILE given"};
    std::vector<std::string> unique;
    std::vector<std::optional<FileIdentity>> seen;
    for (const auto& name : names) {
        const auto identity = identityOfPath(name);
        if (identity && std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        unique.push_back(name);
    }
    return unique;
}

// The files, counted, the known ones' bodies kept; all of one table.
std::vector<Encrypted> readAll(const std::vector<std::string>& names, const std::vector<Known>& knowns,
                               CipherCounts& counts, const KovaStreams& io) {
    std::vector<Encrypted> files;
    for (const auto& name : names) {
        const auto identity = identityOfPath(name);
        const bool keep = std::any_of(knowns.begin(), knowns.end(), [&](const Known& known) {
            return known.encrypted == name || (identity && identityOfPath(known.encrypted) == identity);
        });
        files.push_back(readEncrypted(name, keep, counts, io));
    }
    for (const auto& file : files) {
        if (file.tableName == files.front().tableName) continue;
        throw Refused{q(files.front().file) + " names the table \"" + printable(files.front().tableName) +
                      "\", " + q(file.file) + " names \"" + printable(file.tableName) +
                      "\": the files of one recovery must be of one table"};
    }
    return files;
}

// What each --known pair proves; a pair that contradicts itself is noted
// and left out.
void addKnownWitnesses(std::vector<Witness>& witnesses, const std::vector<Known>& knowns,
                       const std::vector<Encrypted>& files, const KovaStreams& io) {
    for (const auto& known : knowns) {
        const Bytes original = wholeFile(known.original, io);
        const auto identity = identityOfPath(known.encrypted);
        const Encrypted* encrypted = nullptr;
        for (const auto& file : files)
            if (file.file == known.encrypted || (identity && identityOfPath(file.file) == identity))
                encrypted = &file;
        if (original.size() != encrypted->body.size())
            throw Refused{"--known: " + q(known.original) + " has " + std::to_string(original.size()) +
                          " bytes, " + q(known.encrypted) + " a body of " +
                          std::to_string(encrypted->body.size()) + ": it cannot be its original"};
        const std::string what = "--known " + kova::quoted(known.original + "=" + known.encrypted, false);
        const PairEntries entries = entriesOfPair(original, encrypted->body);
        if (entries.contradiction) {
            io.err << "kova: " << what << " contradicts itself at byte " << entries.contradiction->offset
                   << " (" << describeClash(*entries.contradiction)
                   << "): not the original of that file; not used\n";
            continue;
        }
        witnesses.push_back({what, entries.entries});
    }
}

// What a file's beginning proves if it begins as files of kind k do.
std::optional<FixedEntries> beginningOf(const Encrypted& file, const FileKind& k) {
    const auto& sig = k.beginning;
    if (file.beginning.size() < sig.size()) return std::nullopt;
    const PairEntries entries =
        entriesOfPair(std::span(reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()),
                      std::span(file.beginning.data(), sig.size()));
    if (entries.contradiction) return std::nullopt;
    return entries.entries;
}

// --type: every file begins as that kind does.
void addKindWitnesses(std::vector<Witness>& witnesses, const std::vector<Encrypted>& files,
                      const FileKind& kind, const KovaStreams& io) {
    for (const auto& file : files) {
        if (auto entries = beginningOf(file, kind))
            witnesses.push_back({q(file.file) + "'s beginning as " + std::string(kind.what), *entries});
        else
            io.err << "kova: " << q(file.file) << " cannot begin as " << kind.what
                   << " does; its beginning is not used\n";
    }
}

// Unasked, a kind counts only where most files begin alike, as files of
// that kind would.
void addGuessedKindWitnesses(std::vector<Witness>& witnesses, const std::vector<Encrypted>& files,
                             const KovaStreams& io) {
    for (const auto& k : fileKinds()) {
        std::map<Bytes, std::size_t> alike;
        for (const auto& file : files)
            if (file.beginning.size() >= k.beginning.size())
                ++alike[Bytes(file.beginning.begin(),
                              file.beginning.begin() + static_cast<long>(k.beginning.size()))];
        for (const auto& [prefix, n] : alike) {
            const std::size_t needed = k.beginning.size() >= 4 ? 2 : 3;
            if (n < needed || 2 * n <= files.size()) continue;
            Encrypted probe;
            probe.beginning = prefix;
            if (auto entries = beginningOf(probe, k)) {
                io.err << "kova: " << n << " of " << files.size() << " files begin alike, as " << k.what
                       << " does: that beginning is used (--type says the kind for certain)\n";
                witnesses.push_back({"the beginning of " + std::string(k.what), *entries});
            }
        }
    }
}

// The statistics learnt from --like, if given.
std::optional<NgramModel> learntModel(const RecoverCommand::Args& args, const KovaStreams& io) {
    if (args.like.empty()) return std::nullopt;
    std::vector<Bytes> samples;
    for (const auto& sample : args.like) samples.push_back(wholeFile(sample, io));
    return trainModel(std::vector<std::span<const std::uint8_t>>(samples.begin(), samples.end()));
}

int recover(const RecoverCommand::Args& args, const KovaStreams& io) {
    const FileKind* kind = checkRecoverArgs(args);
    std::vector<Known> knowns;
    for (const auto& pair : args.known) {
        auto [original, encrypted] = splitKnown(pair);
        knowns.push_back({original, encrypted});
    }
    CipherCounts counts;
    const std::vector<Encrypted> files = readAll(uniqueFiles(args.files, knowns), knowns, counts, io);

    std::vector<Witness> witnesses;
    addKnownWitnesses(witnesses, knowns, files, io);
    if (kind)
        addKindWitnesses(witnesses, files, *kind, io);
    else
        addGuessedKindWitnesses(witnesses, files, io);
    const FixedEntries fixed = agreeing(witnesses, io);

    const std::optional<NgramModel> learnt = learntModel(args, io);
    const NgramModel& model = learnt ? *learnt : defaultModel();

    SearchOptions options;
    options.seed = args.seed;
    options.timeLimit = args.timeLimit;
    options.stop = [] { return stopRequested() != 0; };
    const bool bar = io.errIsTerminal;
    if (bar) {
        options.progress = [&](double done) {
            io.err << "\rkova: recovering the table: " << static_cast<int>(done * 100) << " %" << std::flush;
        };
    }
    const RecoveredTable found = recoverTable(counts, model, fixed, options);
    if (bar) io.err << "\r\033[K" << std::flush;
    throwIfStopped();
    writeTable(args.output, found, io);
    io.err << "kova: wrote the table recovered from " << files.size()
           << (files.size() == 1 ? " file" : " files") << " of table \"" << printable(files.front().tableName)
           << "\" to " << q(args.output) << "\n";
    report(found, fixed, counts, io);
    return kovaSuccess;
}

}  // namespace

RecoverCommand::RecoverCommand(CLI::App& table) : args_(std::make_unique<Args>()) {
    command_ = table.add_subcommand(
        "recover", "Rebuild a lost table from files it encrypted, their statistics and any known originals");
    command_->add_option("-o,--output", args_->output, "The new table file (never replaces one)")
        ->required()
        ->type_name("NEW.TBL");
    command_->add_option("--known", args_->known, "A file's original that you still have, and the file")
        ->type_name("ORIGINAL=ENCRYPTED")
        ->allow_extra_args(false);
    command_->add_option("--like", args_->like, "An unencrypted file of the same kind, to learn from")
        ->type_name("SAMPLE")
        ->allow_extra_args(false);
    command_
        ->add_option("--type", args_->type, "What kind of files they are: exe, zip, gif, png, bmp, pdf, ...")
        ->type_name("KIND");
    command_->add_option("--seed", args_->seed, "The search's seed (the same seed, the same table)")
        ->type_name("N");
    command_->add_option("--time-limit", args_->timeLimit, "Stop searching after this many seconds")
        ->type_name("SECONDS");
    command_->add_option("FILE", args_->files, "The encrypted files")->type_name("ENCRYPTED");
}

RecoverCommand::~RecoverCommand() = default;

bool RecoverCommand::parsed() const { return command_->parsed(); }

int RecoverCommand::run(const KovaStreams& io) {
    try {
        return recover(*args_, io);
    } catch (const Refused& refusal) {
        io.err << "kova: " << refusal.message << "\n";
        return kovaRefused;
    } catch (const PlatformFailure& failure) {
        io.err << "kova: " << failure.what() << "\n";
        return kovaFailed;
    } catch (const StopRequested&) {
        io.err << "kova: stopped\n";
        return 128 + stopRequested();
    } catch (const std::bad_alloc&) {
        io.err << "kova: out of memory\n";
        return kovaFailed;
    }
}

}  // namespace kova
