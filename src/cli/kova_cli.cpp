// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

#include "base/failure.h"
#include "cli/kova_commands.h"
#include "cli/kova_io.h"
#include "cli/kova_messages.h"
#include "cli/kova_recover.h"

namespace kova {

namespace fs = std::filesystem;

namespace {

using cli::checkTable;
using cli::cipher;
using cli::CipherArgs;
using cli::info;
using cli::PipeClosed;
using cli::q;
using cli::Refusal;
using cli::tableNew;

// The arguments the parser left over, in the order they were given.
std::vector<std::string> inGivenOrder(std::vector<std::string> left, const std::vector<std::string>& args) {
    // Each argument of the command line claims at most one equal entry of left, so repeats keep
    // their number: left {b, a, a} with args {a, x, b, a} gives {a, b, a}. An entry that equals no
    // argument is dropped.
    std::vector<std::string> ordered;
    // One flag for each entry of left, so that a word given twice is matched with two entries and
    // not twice with the first.
    std::vector<bool> taken(left.size(), false);
    for (const auto& arg : args) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!taken[i] && left[i] == arg) {
                taken[i] = true;
                ordered.push_back(arg);
                break;
            }
        }
    }
    return ordered;
}

// Options as GNU tools take them, before the parser sees them: a long
// option may be cut to any prefix that names one option alone, and an
// option the command does not have is reported by its own name.
struct OptionsChecked {
    // The words as given, except that a cut long option is spelled out. The parser gets these,
    // never the cut forms.
    std::vector<std::string> args;
    // Set at the first bad option; the words after it are then neither checked nor spelled out.
    std::optional<std::string> error;  // a usage error's message
    bool version = false;              // -V or --version, at any level
};

// What one word of the command line asks of the next.
enum class WordCheck { done, takesValue, failed };

// Positionals such as FILE are left out: they have no dash and could not be meant by an option
// word.
std::vector<const CLI::Option*> namedOptions(const CLI::App& command) {
    return command.get_options([](const CLI::Option* o) { return !o->get_positional(); });
}

// The long options that name could be cut from; the one it names whole
// alone.
std::vector<std::pair<std::string, const CLI::Option*>> longMatches(const CLI::App& command,
                                                                    const std::string& name) {
    // An exact match replaces all that was gathered before it, so an option whose whole name
    // begins another's stays reachable. No match gives an empty list, several mean the name is
    // ambiguous.
    std::vector<std::pair<std::string, const CLI::Option*>> matches;
    for (const auto* option : namedOptions(command)) {
        for (const auto& longName : option->get_lnames()) {
            if (longName == name) {
                matches = {{longName, option}};
                break;
            }
            if (longName.starts_with(name)) matches.emplace_back(longName, option);
        }
        // The inner break leaves only this option's names. This one ends the search, or a later
        // option that starts with the same letters would be added to the exact match.
        if (matches.size() == 1 && matches.front().first == name) break;
    }
    return matches;
}

// A long option, whole or cut: arg becomes its whole name.
WordCheck checkLongOption(const CLI::App& command, std::string& arg, OptionsChecked& result) {
    // Only the part between the dashes and the first "=" is compared: "--suf=.x" has its "=" at 5,
    // so name is the 3 characters "suf", and on encrypt arg becomes "--suffix=.x".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (name == "version") {
        result.version = true;
        return WordCheck::done;
    }
    // The command's own options come before a cut "--version": after encrypt, "--ver" is
    // --verbose, while "--vers" fits none of its options and asks for the version.
    const auto matches = longMatches(command, name);
    // -V and --version stand after a command too.
    if (matches.empty() && std::string_view("version").starts_with(name)) {
        result.version = true;
        return WordCheck::done;
    }
    if (matches.empty()) {
        // Only the name is shown; a value after "=" is left out of the message.
        result.error = "unrecognized option '" + arg.substr(0, equals) + "'";
        return WordCheck::failed;
    }
    if (matches.size() > 1) {
        std::string possible;
        for (const auto& [longName, option] : matches) possible += " '--" + longName + "'";
        result.error = "option '" + arg.substr(0, equals) + "' is ambiguous; possibilities:" + possible;
        return WordCheck::failed;
    }
    const auto& [longName, option] = matches.front();
    // arg is a reference into the checked arguments, so this assignment is what the parser later
    // reads. The value is carried over with its "=".
    arg = "--" + longName + (equals == std::string::npos ? "" : arg.substr(equals));
    // A flag has an expected maximum of 0 and takes no word. An option with a value takes the next
    // word only when "=" did not already give it one.
    return option->get_expected_max() > 0 && equals == std::string::npos ? WordCheck::takesValue
                                                                         : WordCheck::done;
}

// Null when the command has no such letter, which the caller reports as an invalid option.
const CLI::Option* shortOption(const CLI::App& command, const std::string& letter) {
    const CLI::Option* found = nullptr;
    for (const auto* option : namedOptions(command))
        for (const auto& shortName : option->get_snames())
            if (shortName == letter) found = option;
    return found;
}

// A word of one or more short options.
WordCheck checkShortOptions(const CLI::App& command, const std::string& arg, OptionsChecked& result) {
    // From 1, past the dash. In "-fS.k" f is a flag and the loop goes on, then S takes ".k" as its
    // value and the rest is not read as letters; in "-fS" the value is the next word.
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const std::string letter(1, arg[at]);
        // Tested before the command's own options, because the version flag is added to the top
        // level alone and would be unknown after a command.
        if (letter == "V") {
            result.version = true;
            continue;
        }
        const CLI::Option* found = shortOption(command, letter);
        if (!found) {
            result.error = "invalid option -- '" + letter + "'";
            return WordCheck::failed;
        }
        // The rest of the word is its value, or else the next word.
        if (found->get_expected_max() > 0)
            return at + 1 == arg.size() ? WordCheck::takesValue : WordCheck::done;
    }
    return WordCheck::done;
}

// A word that names no subcommand gives back the same command, so FILEs do not change which
// options are looked up. The empty filter asks for every subcommand; without an argument the
// library would give only the parsed ones.
const CLI::App* subcommandNamed(const CLI::App* command, const std::string& word) {
    const CLI::App* named = command;
    for (const auto* sub : command->get_subcommands({}))
        if (sub->get_name() == word) named = sub;
    return named;
}

// Follows the words as the parser will: a command name changes whose options apply from there on,
// and a value is stepped over. The first error ends the walk, but a version request does not, so a
// bad option later on is still found.
OptionsChecked checkOptions(const CLI::App& app, const std::vector<std::string>& given) {
    OptionsChecked result;
    result.args = given;
    const CLI::App* current = &app;
    for (std::size_t i = 0; i < result.args.size(); ++i) {
        std::string& arg = result.args[i];
        // All that follows is a FILE, even when it begins with a dash.
        if (arg == "--") break;
        WordCheck check = WordCheck::done;
        // The length tests leave a single "-" to the last branch: it stands for a standard stream
        // and is no option.
        if (arg.size() > 2 && arg.starts_with("--"))
            check = checkLongOption(*current, arg, result);
        else if (arg.size() > 1 && arg[0] == '-')
            check = checkShortOptions(*current, arg, result);
        else
            current = subcommandNamed(current, arg);
        if (check == WordCheck::failed) return result;
        // The next word belongs to this option, so a value that starts with a dash or equals a
        // command's name is not judged as one.
        if (check == WordCheck::takesValue) ++i;
    }
    return result;
}

void describeKova(CLI::App& app) {
    // Registering the flag puts it in the help and lets longMatches find a cut form such as
    // "--vers" before any command; the parser then answers that form itself.
    app.set_version_flag("-V,--version", std::string("kova ") + KOVA_VERSION);
    // Exactly one command: none or a second one is a parse error.
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input. See kova(1).");
}

// The parser stores references to these fields and writes through them, so the object must stay in
// place until the parse is over. The same holds for the other option structs below.
struct TableNewOptions {
    CLI::App* command = nullptr;
    std::string file;
    bool force = false;
    bool quiet = false;
};

// kova table, and its own command table new; table recover adds itself.
CLI::App& addTableCommands(CLI::App& app, TableNewOptions& options) {
    // The app owns the command it makes, so the reference returned at the end stays valid as long
    // as the app does.
    auto* table = app.add_subcommand("table", "Translation table files");
    table->require_subcommand(1);
    options.command = table->add_subcommand("new", "Make a new table file from the system's entropy");
    options.command->add_option("FILE", options.file, "The table file to write")->required()->type_name("");
    options.command->add_flag("-f,--force", options.force, "Replace an existing file");
    options.command->add_flag("-q,--quiet", options.quiet, "No notes");
    return *table;
}

// What encrypt and decrypt take; the texts stand for options that CipherArgs
// holds only when given.
struct CipherOptions {
    // Null when that command was not added to this run's parser; ran() and parsedCipherArgs() test
    // for it.
    CLI::App* encrypt = nullptr;
    CLI::App* decrypt = nullptr;
    // Shared by both commands, which is sound because a run has only one of them.
    CipherArgs args;
    // An empty text cannot tell an option left out from one given as empty, so the parser's count
    // decides whether it is copied into args.
    std::string name;
    std::string extension;
    std::string outputDir;
};

CLI::App* addCipher(CLI::App& app, CipherOptions& options, const char* command, const char* help,
                    const char* tableHelp, const char* suffixHelp) {
    CipherArgs& cipherArgs = options.args;
    auto* sub = app.add_subcommand(command, help);
    // Without allow_extra_args(false) a list option would also swallow the words after its value:
    // in "-t T IN OUT" it takes T alone and leaves IN and OUT as FILEs. Further tables need -t
    // again. --suffix is limited for the same reason.
    sub->add_option("-t,--table", cipherArgs.tables, tableHelp)
        ->required()
        ->allow_extra_args(false)
        ->type_name("TABLE");
    sub->add_option("--name", options.name, "The table name in the header, instead of the table file's name")
        ->type_name("NAME");
    sub->add_flag("-b,--batch", cipherArgs.batch, "Each FILE is an input, its output written beside it");
    sub->add_flag("-r,--recursive", cipherArgs.recursive,
                  "The batch form, and each directory among the FILEs stands for the files beneath it");
    sub->add_option("-S,--suffix", cipherArgs.suffixes, suffixHelp)
        ->allow_extra_args(false)
        ->type_name("SUFFIX");
    sub->add_option("-C,--output-dir", options.outputDir,
                    "With -b or -r: outputs under DIR, each on its input's path, not beside it")
        ->type_name("DIR");
    sub->add_flag("--delete", cipherArgs.remove, "Delete each input once its output is on the disk");
    sub->add_flag("-f,--force", cipherArgs.force, "Replace an existing output");
    sub->add_flag("-q,--quiet", cipherArgs.quiet, "No progress bar, no notes");
    sub->add_flag("-v,--verbose", cipherArgs.verbose, "Name each file as it is done");
    // A plain list with no limit on its length; how many FILEs fit the form chosen is checked in
    // cipher().
    sub->add_option("FILE", cipherArgs.files,
                    "IN OUT (- for standard input or output); with -b every FILE; none: standard "
                    "input to standard output")
        ->type_name("");
    sub->footer(
        "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input;\n"
        "with -b or -r the worst of the files'. IN or OUT - is standard input or output. See kova(1).");
    return sub;
}

// Only the command a run names first when it is encrypt or decrypt: the
// other could not take part in it.
void addCipherCommands(CLI::App& app, CipherOptions& options, bool everyCommand, std::string_view first) {
    if (everyCommand || first == "encrypt")
        options.encrypt = addCipher(
            app, options, "encrypt", "Encrypt IN into OUT, each FILE into FILE.kov, or a stream",
            "The table file (- or <(...) for a stream)", "With -b: the ending added to each output (.kov)");
    // A run that names encrypt first ends here with options.decrypt still null. One that names
    // decrypt skipped the block above, and any other run gets both.
    if (!everyCommand && first != "decrypt") return;
    options.decrypt =
        addCipher(app, options, "decrypt", "Decrypt IN into OUT, each FILE.kov into FILE, or a stream",
                  "A table file (- or <(...) for a stream), or a directory of them; given again, each file "
                  "takes the table its header names",
                  "With -b: the ending each input has, in any case, and its output loses (.kov); given "
                  "again, any of them");
    // These last three belong to decrypt alone, so encrypt reports them as unrecognized and their
    // fields keep their defaults.
    options.decrypt
        ->add_option("-E,--extension", options.extension,
                     "With -b or -r: the ending each output takes in place of the suffix")
        ->type_name("EXT");
    options.decrypt->add_flag("--keep-mode", options.args.keepMode,
                              "Give each output the permissions of its encrypted file, not owner-only");
    options.decrypt->add_flag(
        "--text", options.args.text,
        "The plain text is DOS text: write it as UTF-8 with LF line ends, not as code page 437 with CR LF");
}

// The arguments of the encrypt or decrypt that was parsed, with the FILEs
// that came after "--".
const CipherArgs& parsedCipherArgs(CipherOptions& options, const std::vector<std::string>& afterDashes) {
    CipherArgs& cipherArgs = options.args;
    for (auto* sub : {options.encrypt, options.decrypt}) {
        // The pointer is tested first, since a command that was not built is null.
        if (!sub || !sub->parsed()) continue;
        if (sub->count("--name") > 0) cipherArgs.name = options.name;
        if (sub->count("--output-dir") > 0) cipherArgs.outputDir = options.outputDir;
        // The command is compared before the count: the library throws when asked to count an
        // option that the command lacks, and encrypt has no --extension.
        if (sub == options.decrypt && sub->count("--extension") > 0) cipherArgs.extension = options.extension;
    }
    // Added behind the FILEs already parsed, which keeps the order given. That order matters, as
    // without a batch the first is IN and the second OUT.
    cipherArgs.files.insert(cipherArgs.files.end(), afterDashes.begin(), afterDashes.end());
    return cipherArgs;
}

// Filled only when every command is built; otherwise the pointers stay null and the names empty.
struct LookOptions {
    CLI::App* info = nullptr;
    std::vector<std::string> infoFiles;
    CLI::App* check = nullptr;
    std::string checkFile;
};

// info and check-table, which only look.
void addLookCommands(CLI::App& app, LookOptions& options) {
    // One or more FILEs, gathered into a list, where check-table below takes a single one.
    options.info = app.add_subcommand("info", "Show the header of each encrypted file, one line each");
    options.info->add_option("FILE", options.infoFiles, "The files to look at (- for standard input)")
        ->required()
        ->type_name("");
    options.info->footer(
        "Exit status: 0 every FILE encrypted by KOVA, 1 a FILE could not be read, 2 a FILE not\n"
        "encrypted by KOVA or bad usage; the highest of the files'. See kova(1).");
    options.check = app.add_subcommand("check-table", "Check a table file and show its table name");
    options.check->add_option("FILE", options.checkFile, "The table file (- for standard input)")
        ->required()
        ->type_name("");
    options.check->footer(
        "Exit status: 0 a valid table, 1 it could not be read, 2 not a valid table or bad usage. See "
        "kova(1).");
}

struct HelpOptions {
    CLI::App* command = nullptr;
    // The path to a command, one word for each level; empty means kova itself.
    std::vector<std::string> topic;
};

void addHelpCommand(CLI::App& app, HelpOptions& options) {
    options.command = app.add_subcommand("help", "Show the help of kova or of one command");
    options.command->add_option("COMMAND", options.topic, "The command, as in kova help table new")
        ->type_name("");
}

// Goes down one level of commands for each word, so "table new" ends at new with the path "kova
// table new" for the usage line. A word not found at its level is a Refusal, which runKova prints.
int showHelp(const CLI::App& app, const HelpOptions& options, const KovaStreams& io) {
    const CLI::App* about = &app;
    std::string path = "kova";
    for (const auto& word : options.topic) {
        const CLI::App* next = nullptr;
        // The help command is passed over, so "kova help help" is refused as no such command.
        for (const auto* sub : about->get_subcommands({}))
            if (sub->get_name() == word && sub != options.command) next = sub;
        if (!next) throw Refusal{"help: " + q(word) + ": no such command"};
        about = next;
        path += " " + word;
    }
    // Through the formatter: App::help would show the help command's own.
    io.out << about->get_formatter()->make_help(about, path, CLI::AppFormatMode::Normal);
    return kovaSuccess;
}

// Takes null, for the commands that this run did not build.
bool ran(const CLI::App* command) { return command && command->parsed(); }

// For mistakes in the command line itself. A Refusal raised by a command's own checks is printed
// without the hint, but ends with the same status.
int usageError(const KovaStreams& io, const std::string& message) {
    io.err << "kova: " << message << "\nTry 'kova --help' for more information.\n";
    return kovaRefused;
}

// The parser takes an empty --table= as a wish for the next argument.
bool emptyTableOption(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        // Past this point the same text would be a FILE's name.
        if (arg == "--") break;
        if (arg == "--table=" || arg == "-t=") return true;
    }
    return false;
}

// After "--" every argument is a FILE. The parser forgets that once
// FILEs came before it, so encrypt and decrypt take the rest themselves.
std::vector<std::string> takeAfterDashes(const std::vector<std::string>& args,
                                         std::vector<std::string>& parsed) {
    // For "encrypt -b a -- -x b" parsed is cut to "encrypt -b a" and the result is {-x, b}; the
    // "--" itself goes too. For other commands parsed stays whole and the parser handles the "--".
    std::vector<std::string> afterDashes;
    if (!args.empty() && (args[0] == "encrypt" || args[0] == "decrypt")) {
        if (const auto dashes = std::find(parsed.begin(), parsed.end(), "--"); dashes != parsed.end()) {
            afterDashes.assign(dashes + 1, parsed.end());
            parsed.erase(dashes, parsed.end());
        }
    }
    return afterDashes;
}

int parseFailure(CLI::App& app, const CLI::ParseError& e, const std::vector<std::string>& given,
                 const KovaStreams& io) {
    // The library raises --help as a ParseError with exit code 0; app.exit prints the text to the
    // output stream.
    if (e.get_exit_code() == 0) {
        app.exit(e, io.out, io.err);
        return kovaSuccess;
    }
    // An unknown command is left over as an extra argument, while the
    // library reports the missing command.
    const CLI::App* deepest = &app;
    std::vector<std::string> extras = app.remaining();
    // Called without a filter, get_subcommands gives those that were parsed, so this follows the
    // commands the user named down to the last and gathers what each level left over.
    while (!deepest->get_subcommands().empty()) {
        deepest = deepest->get_subcommands().front();
        const auto more = deepest->remaining();
        extras.insert(extras.end(), more.begin(), more.end());
    }
    // Only the last command's own leftovers can be a mistyped subcommand; extra holds those of all
    // levels, for the list of unexpected arguments.
    const auto left = inGivenOrder(deepest->remaining(), given);
    const auto extra = inGivenOrder(extras, given);
    // A missing option raises RequiredError as well, so the last command must also be one that
    // needs a subcommand. "kova table frob" stops at table with frob left and is reported here;
    // encrypt without --table falls through to the library's own message.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && !left.empty() &&
        deepest->get_require_subcommand_min() > 0)
        return usageError(io, q(left.front()) + ": no such command");
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && !extra.empty()) {
        std::string listed;
        for (const auto& arg : extra) listed += (listed.empty() ? "" : " ") + q(arg);
        return usageError(
            io, std::string(extra.size() > 1 ? "unexpected arguments: " : "unexpected argument: ") + listed);
    }
    return usageError(io, gnuMessage(e.what(), {}));
}

}  // namespace

// Builds the parser, checks the words, parses, then runs the one command named and turns whatever
// it throws into a message and an exit status. The option structs live outside the try blocks,
// because the parser writes into them and a handler reads them.
int runKova(const std::vector<std::string>& args, const KovaStreams& io) {
    CLI::App app{
        "Encrypts and decrypts whole files by byte substitution through a Translation Table,\n"
        "reading and writing the same files as kovashield. It hides a file from a casual\n"
        "reader, not from an analyst: see SECURITY in kova(1).",
        "kova"};
    describeKova(app);
    // Building the parser is most of a short run: a run that names encrypt
    // or decrypt first gets that command's parser alone.
    const bool everyCommand = args.empty() || (args[0] != "encrypt" && args[0] != "decrypt");
    TableNewOptions tableNewOptions;
    std::optional<RecoverCommand> recoverCommand;
    LookOptions look;
    HelpOptions help;
    // table recover hangs under the table command, so it can only be made from the reference that
    // addTableCommands returns.
    if (everyCommand) recoverCommand.emplace(addTableCommands(app, tableNewOptions));
    CipherOptions cipherOptions;
    // The conditional makes a temporary string that lives until this call returns;
    // addCipherCommands may compare the view but must not keep it.
    addCipherCommands(app, cipherOptions, everyCommand, args.empty() ? "" : args[0]);
    if (everyCommand) {
        addLookCommands(app, look);
        addHelpCommand(app, help);
    }

    // Looks at the words as given and comes before the parse, which would otherwise take the
    // following argument as the table.
    if (emptyTableOption(args)) return usageError(io, "--table: the file name is empty");
    const OptionsChecked checked = checkOptions(app, args);
    // Errors go before the version: "kova --version --bogus" is a usage error.
    if (checked.error) return usageError(io, *checked.error);
    // Answered before the parse, which would fail for want of a command or a required option.
    if (checked.version) {
        io.out << "kova " << KOVA_VERSION << "\n";
        return kovaSuccess;
    }
    std::vector<std::string> parsed = checked.args;
    const std::vector<std::string> afterDashes = takeAfterDashes(args, parsed);
    try {
        // This overload of parse takes its words from the back of the vector, so they are handed
        // over in reverse, without a program name.
        std::vector<std::string> reversed(parsed.rbegin(), parsed.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Gets the spelled-out words and not args: leftovers are matched by equality, and an
        // option that was cut would no longer equal its leftover.
        return parseFailure(app, e, checked.args, io);
    }

    try {
        // At most one of these tests holds, since the parser accepts a single command.
        if (ran(help.command)) return showHelp(app, help, io);
        if (ran(tableNewOptions.command))
            return tableNew(tableNewOptions.file, tableNewOptions.force, tableNewOptions.quiet, io);
        if (recoverCommand && recoverCommand->parsed()) return recoverCommand->run(io);
        // Which of the two ran is all that tells cipher() the direction; the arguments come from
        // the shared struct.
        if (ran(cipherOptions.encrypt) || ran(cipherOptions.decrypt))
            return cipher(ran(cipherOptions.encrypt), parsedCipherArgs(cipherOptions, afterDashes), io);
        if (ran(look.info)) return info(look.infoFiles, io);
        if (ran(look.check)) return checkTable(look.checkFile, io);
    } catch (const Refusal& refusal) {
        io.err << "kova: " << refusal.message << "\n";
        return kovaRefused;
    } catch (const PlatformFailure& failure) {
        // The names a failure may carry, for gnuMessage to quote. Commands that did not run add
        // only empty entries.
        std::vector<std::string> names = cipherOptions.args.tables;
        names.push_back(tableNewOptions.file);
        names.insert(names.end(), look.infoFiles.begin(), look.infoFiles.end());
        io.err << "kova: " << gnuMessage(failure, names) << "\n";
        return kovaFailed;
    } catch (const fs::filesystem_error& error) {
        io.err << "kova: cannot read " << q(error.path1().string()) << ": " << error.code().message() << "\n";
        return kovaFailed;
    } catch (const PipeClosed&) {
        // No message: whoever read the output has gone, and only the status tells.
        return kovaPipeClosed;
    } catch (const StopRequested&) {
        io.err << "kova: stopped\n";
        // The form shells use for a command ended by a signal, 128 plus its number: a 2 from
        // stopRequested() gives 130.
        return 128 + stopRequested();
    } catch (const std::bad_alloc&) {
        io.err << "kova: out of memory\n";
        return kovaFailed;
    }
    // Reached only if no command above ran, which a successful parse rules out because a command
    // is required.
    return kovaRefused;
}

}  // namespace kova
