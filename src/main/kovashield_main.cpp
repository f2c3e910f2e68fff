// SPDX-License-Identifier: Apache-2.0
// kovashield: the menu-driven program in its window.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/main_loop.h"
#include "app/run_program.h"
#include "base/failure.h"
#include "files/host_names.h"
#include "fonts/raster_font_kit.h"
#include "sdl/sdl_host.h"
#include "session/program.h"
#include "viewer/list_program.h"

namespace {

constexpr const char* helpText =
    "Usage: kovashield [--help] [--version] [FILE]\n"
    "\n"
    "Protects whole files by byte substitution through a Translation Table.\n"
    "Drive C: is the directory kovashield was started in. Everything else is\n"
    "done from the keyboard: arrow keys or digits choose, Enter acts, Escape\n"
    "leaves.\n"
    "\n"
    "With FILE, an encrypted file, drive C: is the directory that holds it:\n"
    "the table its header names is loaded from there when it is there, and\n"
    "the file is shown as Decrypt shows it on the screen, before the menu.\n";

constexpr const char* usageLine = "Usage: kovashield [--help] [--version] [FILE]";

struct Arguments {
    bool help = false;
    bool version = false;
    std::optional<std::string> file;
};

// Options first, at most one FILE; "--" ends the options. Empty, with the
// message printed, when the arguments make no sense.
std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments arguments;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--help") {
            arguments.help = true;
        } else if (options && argument == "--version") {
            arguments.version = true;
        } else if (options && argument.starts_with("-")) {
            std::fprintf(stderr, "kovashield: unknown argument '%s'. %s\n", argv[i], usageLine);
            return std::nullopt;
        } else if (arguments.file) {
            std::fprintf(stderr, "kovashield: one FILE at most, '%s' is a second. %s\n", argv[i], usageLine);
            return std::nullopt;
        } else {
            arguments.file = std::string(argument);
        }
    }
    return arguments;
}

// Drive C: and the file's name on it, for a file given at start: the
// directory that holds it, and its entry there as a DOS name (a name that
// is not UTF-8 is kept as its bytes, as the drive matches those).
struct GivenFile {
    std::filesystem::path driveC;
    std::string name;
};

std::optional<GivenFile> locateGivenFile(const std::string& file) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    // The user named the link itself: it is followed once, here, so that
    // the file it leads to is shown from its own folder. Inside the drive
    // no link could lead out of it.
    if (!error && std::filesystem::is_symlink(absolute, error)) {
        const std::filesystem::path target = std::filesystem::canonical(absolute, error);
        if (!error) absolute = target;
    }
    error.clear();
    const std::string entry = absolute.filename().string();
    if (error || file.empty() || entry.empty() || entry == "." || entry == "..") {
        std::fprintf(stderr, "kovashield: '%s' names no file. %s\n", file.c_str(), usageLine);
        return std::nullopt;
    }
    GivenFile given{absolute.parent_path().lexically_normal(), kova::dosNameFromHost(entry).value_or(entry)};
    if (!std::filesystem::is_directory(given.driveC, error)) {
        std::fprintf(stderr, "kovashield: no directory %s for '%s'\n", given.driveC.c_str(), file.c_str());
        return std::nullopt;
    }
    given.name = "C:\\" + given.name;
    return given;
}

// A screen without texts needs explaining: says where the fonts were looked
// for when neither place has them.
void reportMissingFont(const std::optional<std::filesystem::path>& onDriveC,
                       const std::filesystem::path& driveC, const std::filesystem::path& shipped) {
    std::error_code error;
    if (onDriveC && std::filesystem::is_regular_file(*onDriveC, error)) return;
    if (!shipped.empty() && std::filesystem::is_regular_file(shipped, error)) return;
    const std::filesystem::path driveCFile = onDriveC ? *onDriveC : driveC / "bc7" / "src" / "helvb.fon";
    std::fprintf(stderr, "kovashield: no font file at %s or %s; the screen shows no text\n",
                 driveCFile.c_str(), shipped.empty() ? "(no shipped copy)" : shipped.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = parseArguments(argc, argv);
    if (!arguments) return 2;
    if (arguments->help) {
        std::fputs(helpText, stdout);
        return 0;
    }
    if (arguments->version) {
        std::printf("kovashield %s\n", KOVA_VERSION);
        return 0;
    }
    std::optional<GivenFile> given;
    if (arguments->file) {
        given = locateGivenFile(*arguments->file);
        if (!given) return 2;
    }

    using namespace kova;
    Screen screen;
    std::string error;
    std::unique_ptr<Host> host = makeSdlHost(screen, error);
    if (!host) {
        std::fprintf(stderr, "kovashield: %s\n", error.c_str());
        return 1;
    }
    try {
        const std::filesystem::path driveC = given ? given->driveC : std::filesystem::current_path();
        Files files(driveC);
        const char* home = std::getenv("HOME");
        host->setTitle(windowTitle(driveC, home ? home : ""));
        const std::filesystem::path shipped = shippedFontPath();
        // Resolved once: in a crowded start folder every lookup counts.
        ResolvedFontFile font{std::string(fontFilePath), files.hostPath(fontFilePath)};
        reportMissingFont(font.onDriveC, driveC, shipped);
        std::unique_ptr<FontKit> fonts = makeRasterFontKit(screen, files, shipped, std::move(font));
        CommandInterpreter commands;
        registerListProgram(commands);
        Program program(Platform{screen, *host, files, *fonts, commands});
        return runProgram(program, given ? given->name : "");
    } catch (const PlatformFailure& failure) {
        // Before the program runs: the drive or the fonts failed.
        host->reportFatal(failure.what());
        return 1;
    }
}
