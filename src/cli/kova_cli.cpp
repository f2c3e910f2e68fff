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
    std::vector<std::string> ordered;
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
    std::vector<std::string> args;
    std::optional<std::string> error;  // a usage error's message
    bool version = false;              // -V or --version, at any level
};

OptionsChecked checkOptions(const CLI::App& app, const std::vector<std::string>& given) {
    OptionsChecked result;
    result.args = given;
    const CLI::App* current = &app;
    auto options = [&] {
        return current->get_options([](const CLI::Option* o) { return !o->get_positional(); });
    };
    for (std::size_t i = 0; i < result.args.size(); ++i) {
        std::string& arg = result.args[i];
        if (arg == "--") break;
        if (arg.size() > 2 && arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (name == "version") {
                result.version = true;
                continue;
            }
            std::vector<std::pair<std::string, const CLI::Option*>> matches;
            for (const auto* option : options()) {
                for (const auto& longName : option->get_lnames()) {
                    if (longName == name) {
                        matches = {{longName, option}};
                        break;
                    }
                    if (longName.starts_with(name)) matches.emplace_back(longName, option);
                }
                if (matches.size() == 1 && matches.front().first == name) break;
            }
            // -V and --version stand after a command too.
            if (matches.empty() && std::string_view("version").starts_with(name)) {
                result.version = true;
                continue;
            }
            if (matches.empty()) {
                result.error = "unrecognized option '" + arg.substr(0, equals) + "'";
                return result;
            }
            if (matches.size() > 1) {
                std::string possible;
                for (const auto& [longName, option] : matches) possible += " '--" + longName + "'";
                result.error =
                    "option '" + arg.substr(0, equals) + "' is ambiguous; possibilities:" + possible;
                return result;
            }
            const auto& [longName, option] = matches.front();
            arg = "--" + longName + (equals == std::string::npos ? "" : arg.substr(equals));
            if (option->get_expected_max() > 0 && equals == std::string::npos) ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const std::string letter(1, arg[at]);
                if (letter == "V") {
                    result.version = true;
                    continue;
                }
                const CLI::Option* found = nullptr;
                for (const auto* option : options())
                    for (const auto& shortName : option->get_snames())
                        if (shortName == letter) found = option;
                if (!found) {
                    result.error = "invalid option -- '" + letter + "'";
                    return result;
                }
                if (found->get_expected_max() > 0) {
                    // The rest of the word is its value, or else the next word.
                    if (at + 1 == arg.size()) ++i;
                    break;
                }
            }
        } else {
            for (const auto* sub : current->get_subcommands({}))
                if (sub->get_name() == arg) current = sub;
        }
    }
    return result;
}

}  // namespace

int runKova(const std::vector<std::string>& args, const KovaStreams& io) {
    CLI::App app{
        "Encrypts and decrypts whole files by byte substitution through a Translation Table,\n"
        "reading and writing the same files as kovashield. It hides a file from a casual\n"
        "reader, not from an analyst: see SECURITY in kova(1).",
        "kova"};
    app.set_version_flag("-V,--version", std::string("kova ") + KOVA_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input. See kova(1).");

    std::string tableFile;
    bool force = false;
    bool quiet = false;
    auto* table = app.add_subcommand("table", "Translation table files");
    table->require_subcommand(1);
    auto* tableNewCommand = table->add_subcommand("new", "Make a new table file from the system's entropy");
    tableNewCommand->add_option("FILE", tableFile, "The table file to write")->required()->type_name("");
    tableNewCommand->add_flag("-f,--force", force, "Replace an existing file");
    tableNewCommand->add_flag("-q,--quiet", quiet, "No notes");
    RecoverCommand recoverCommand(*table);

    CipherArgs cipherArgs;
    std::string nameOption;
    std::string extensionOption;
    std::string outputDirOption;
    auto addCipher = [&](const char* command, const char* help, const char* tableHelp,
                         const char* suffixHelp) {
        auto* sub = app.add_subcommand(command, help);
        sub->add_option("-t,--table", cipherArgs.tables, tableHelp)
            ->required()
            ->allow_extra_args(false)
            ->type_name("TABLE");
        sub->add_option("--name", nameOption,
                        "The table name in the header, instead of the table file's name")
            ->type_name("NAME");
        sub->add_flag("-b,--batch", cipherArgs.batch, "Each FILE is an input, its output written beside it");
        sub->add_flag("-r,--recursive", cipherArgs.recursive,
                      "The batch form, and each directory among the FILEs stands for the files beneath it");
        sub->add_option("-S,--suffix", cipherArgs.suffixes, suffixHelp)
            ->allow_extra_args(false)
            ->type_name("SUFFIX");
        sub->add_option("-C,--output-dir", outputDirOption,
                        "With -b or -r: outputs under DIR, each on its input's path, not beside it")
            ->type_name("DIR");
        sub->add_flag("--delete", cipherArgs.remove, "Delete each input once its output is on the disk");
        sub->add_flag("-f,--force", cipherArgs.force, "Replace an existing output");
        sub->add_flag("-q,--quiet", cipherArgs.quiet, "No progress bar, no notes");
        sub->add_flag("-v,--verbose", cipherArgs.verbose, "Name each file as it is done");
        sub->add_option("FILE", cipherArgs.files,
                        "IN OUT (- for standard input or output); with -b every FILE; none: standard "
                        "input to standard output")
            ->type_name("");
        sub->footer(
            "Exit status: 0 success, 1 a file operation failed, 2 bad usage or refused input;\n"
            "with -b or -r the worst of the files'. IN or OUT - is standard input or output. See kova(1).");
        return sub;
    };
    auto* encrypt = addCipher("encrypt", "Encrypt IN into OUT, each FILE into FILE.kov, or a stream",
                              "The table file (- or <(...) for a stream)",
                              "With -b: the ending added to each output (.kov)");
    auto* decrypt =
        addCipher("decrypt", "Decrypt IN into OUT, each FILE.kov into FILE, or a stream",
                  "A table file (- or <(...) for a stream), or a directory of them; given again, each file "
                  "takes the table its header names",
                  "With -b: the ending each input has, in any case, and its output loses (.kov); given "
                  "again, any of them");
    decrypt
        ->add_option("-E,--extension", extensionOption,
                     "With -b or -r: the ending each output takes in place of the suffix")
        ->type_name("EXT");
    decrypt->add_flag("--keep-mode", cipherArgs.keepMode,
                      "Give each output the permissions of its encrypted file, not owner-only");
    decrypt->add_flag("--text", cipherArgs.text,
                      "The plain text is DOS text: write it as UTF-8 with LF line ends, not as code page 437 "
                      "with CR LF");

    std::string file;
    std::vector<std::string> infoFiles;
    auto* infoCommand = app.add_subcommand("info", "Show the header of each encrypted file, one line each");
    infoCommand->add_option("FILE", infoFiles, "The files to look at (- for standard input)")
        ->required()
        ->type_name("");
    infoCommand->footer(
        "Exit status: 0 every FILE encrypted by KOVA, 1 a FILE could not be read, 2 a FILE not\n"
        "encrypted by KOVA or bad usage; the highest of the files'. See kova(1).");
    auto* checkCommand = app.add_subcommand("check-table", "Check a table file and show its table name");
    checkCommand->add_option("FILE", file, "The table file (- for standard input)")
        ->required()
        ->type_name("");
    checkCommand->footer(
        "Exit status: 0 a valid table, 1 it could not be read, 2 not a valid table or bad usage. See "
        "kova(1).");
    std::vector<std::string> topic;
    auto* helpCommand = app.add_subcommand("help", "Show the help of kova or of one command");
    helpCommand->add_option("COMMAND", topic, "The command, as in kova help table new")->type_name("");

    auto usageError = [&](const std::string& message) {
        io.err << "kova: " << message << "\nTry 'kova --help' for more information.\n";
        return kovaRefused;
    };
    // The parser takes an empty --table= as a wish for the next argument.
    for (const auto& arg : args) {
        if (arg == "--") break;
        if (arg == "--table=" || arg == "-t=") return usageError("--table: the file name is empty");
    }

    const OptionsChecked checked = checkOptions(app, args);
    if (checked.error) return usageError(*checked.error);
    if (checked.version) {
        io.out << "kova " << KOVA_VERSION << "\n";
        return kovaSuccess;
    }

    // After "--" every argument is a FILE. The parser forgets that once
    // FILEs came before it, so encrypt and decrypt take the rest themselves.
    std::vector<std::string> parsed = checked.args;
    std::vector<std::string> afterDashes;
    if (!args.empty() && (args[0] == "encrypt" || args[0] == "decrypt")) {
        if (const auto dashes = std::find(parsed.begin(), parsed.end(), "--"); dashes != parsed.end()) {
            afterDashes.assign(dashes + 1, parsed.end());
            parsed.erase(dashes, parsed.end());
        }
    }

    try {
        std::vector<std::string> reversed(parsed.rbegin(), parsed.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, io.out, io.err);
            return kovaSuccess;
        }
        // An unknown command is left over as an extra argument, while the
        // library reports the missing command.
        const CLI::App* deepest = &app;
        std::vector<std::string> extras = app.remaining();
        while (!deepest->get_subcommands().empty()) {
            deepest = deepest->get_subcommands().front();
            const auto more = deepest->remaining();
            extras.insert(extras.end(), more.begin(), more.end());
        }
        const auto left = inGivenOrder(deepest->remaining(), checked.args);
        const auto extra = inGivenOrder(extras, checked.args);
        if (dynamic_cast<const CLI::RequiredError*>(&e) && !left.empty() &&
            deepest->get_require_subcommand_min() > 0)
            return usageError(q(left.front()) + ": no such command");
        if (dynamic_cast<const CLI::ExtrasError*>(&e) && !extra.empty()) {
            std::string listed;
            for (const auto& arg : extra) listed += (listed.empty() ? "" : " ") + q(arg);
            return usageError(
                std::string(extra.size() > 1 ? "unexpected arguments: " : "unexpected argument: ") + listed);
        }
        return usageError(gnuMessage(e.what(), {}));
    }

    try {
        if (helpCommand->parsed()) {
            const CLI::App* about = &app;
            std::string path = "kova";
            for (const auto& word : topic) {
                const CLI::App* next = nullptr;
                for (const auto* sub : about->get_subcommands({}))
                    if (sub->get_name() == word && sub != helpCommand) next = sub;
                if (!next) throw Refusal{"help: " + q(word) + ": no such command"};
                about = next;
                path += " " + word;
            }
            // Through the formatter: App::help would show the help command's own.
            io.out << about->get_formatter()->make_help(about, path, CLI::AppFormatMode::Normal);
            return kovaSuccess;
        }
        if (tableNewCommand->parsed()) return tableNew(tableFile, force, quiet, io);
        if (recoverCommand.parsed()) return recoverCommand.run(io);
        if (encrypt->parsed() || decrypt->parsed()) {
            for (auto* sub : {encrypt, decrypt}) {
                if (!sub->parsed()) continue;
                if (sub->count("--name") > 0) cipherArgs.name = nameOption;
                if (sub->count("--output-dir") > 0) cipherArgs.outputDir = outputDirOption;
                if (sub == decrypt && sub->count("--extension") > 0) cipherArgs.extension = extensionOption;
            }
            cipherArgs.files.insert(cipherArgs.files.end(), afterDashes.begin(), afterDashes.end());
            return cipher(encrypt->parsed(), cipherArgs, io);
        }
        if (infoCommand->parsed()) return info(infoFiles, io);
        if (checkCommand->parsed()) return checkTable(file, io);
    } catch (const Refusal& refusal) {
        io.err << "kova: " << refusal.message << "\n";
        return kovaRefused;
    } catch (const PlatformFailure& failure) {
        std::vector<std::string> names = cipherArgs.tables;
        names.push_back(tableFile);
        names.insert(names.end(), infoFiles.begin(), infoFiles.end());
        io.err << "kova: " << gnuMessage(failure.what(), names) << "\n";
        return kovaFailed;
    } catch (const fs::filesystem_error& error) {
        io.err << "kova: cannot read " << q(error.path1().string()) << ": " << error.code().message() << "\n";
        return kovaFailed;
    } catch (const PipeClosed&) {
        return kovaPipeClosed;
    } catch (const StopRequested&) {
        io.err << "kova: stopped\n";
        return 128 + stopRequested();
    } catch (const std::bad_alloc&) {
        io.err << "kova: out of memory\n";
        return kovaFailed;
    }
    return kovaRefused;
}

}  // namespace kova
