// SPDX-License-Identifier: Apache-2.0
// kovashield: the menu-driven program in its window.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/main_loop.h"
#include "app/run_program.h"
#include "platform/failure.h"
#include "platform/raster_font_kit.h"
#include "platform/sdl/sdl_host.h"
#include "session/program.h"
#include "viewer/list_program.h"

namespace {

// Checks the command line, then builds what the menu program needs and runs it. Arguments are
// judged before a window is asked for, so --help and --version need no display. After that each
// step uses earlier ones: the host is made from the screen, the fonts from the screen and files,
// and the program from all of them. The exit status is 2 for an unknown argument, 1 when the host,
// drive or fonts fail, and otherwise what runProgram returns.
constexpr const char* helpText =
    "Usage: kovashield [--help] [--version]\n"
    "\n"
    "Protects whole files by byte substitution through a Translation Table.\n"
    "Drive C: is the directory kovashield was started in. Everything else is\n"
    "done from the keyboard: arrow keys or digits choose, Enter acts, Escape\n"
    "leaves.\n";

constexpr const char* usageLine = "Usage: kovashield [--help] [--version]";

// A screen without texts needs explaining: says where the fonts were looked
// for when neither place has them.
void reportMissingFont(const kova::Files& files, const std::filesystem::path& driveC,
                       const std::filesystem::path& shipped) {
    std::error_code error;
    const std::optional<std::filesystem::path> onDriveC = files.hostPath(kova::fontFilePath);
    // One regular file in either place is enough to stay silent. The error_code form makes a path
    // that cannot be examined count as missing instead of throwing.
    if (onDriveC && std::filesystem::is_regular_file(*onDriveC, error)) return;
    if (!shipped.empty() && std::filesystem::is_regular_file(shipped, error)) return;
    // When drive C yields no host path, the message still names the place where the file would
    // belong.
    const std::filesystem::path driveCFile = onDriveC ? *onDriveC : driveC / "bc7" / "src" / "helvb.fon";
    std::fprintf(stderr, "kovashield: no font file at %s or %s; the screen shows no text\n",
                 driveCFile.c_str(), shipped.empty() ? "(no shipped copy)" : shipped.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Every argument is checked before one is acted on, so "--help --verbose" ends with status
        // 2 and prints no help.
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "--version") != 0) {
            std::fprintf(stderr, "kovashield: unknown argument '%s'. %s\n", argv[i], usageLine);
            return 2;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kovashield %s\n", KOVA_VERSION);
            return 0;
        }
    }

    using namespace kova;
    Screen screen;
    std::string error;
    // Declared outside the try block because the handler below still reports through it.
    std::unique_ptr<Host> host = makeSdlHost(screen, error);
    if (!host) {
        std::fprintf(stderr, "kovashield: %s\n", error.c_str());
        return 1;
    }
    try {
        const std::filesystem::path driveC = std::filesystem::current_path();
        Files files(driveC);
        const std::filesystem::path shipped = shippedFontPath();
        // This only prints a message; start-up goes on without a font.
        reportMissingFont(files, driveC, shipped);
        std::unique_ptr<FontKit> fonts = makeRasterFontKit(screen, files, shipped);
        CommandInterpreter commands;
        registerListProgram(commands);
        Random random;
        Program program(Platform{screen, *host, files, *fonts, commands, random});
        return runProgram(program);
    } catch (const PlatformFailure& failure) {
        // Before the program runs: the drive or the fonts failed.
        host->reportFatal(failure.what());
        return 1;
    }
}
