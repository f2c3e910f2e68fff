// kovashield: the menu-driven program in its window.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/program.h"
#include "app/run_program.h"
#include "platform/failure.h"
#include "platform/raster_font_kit.h"
#include "platform/sdl/sdl_host.h"
#include "viewer/list_program.h"

namespace {

constexpr const char* helpText =
    "Usage: kovashield [--help] [--version]\n"
    "\n"
    "Protects whole files by byte substitution through a Translation Table.\n"
    "Drive C: is the directory kovashield was started in. Everything else is\n"
    "done from the keyboard: arrow keys or digits choose, Enter acts, Escape\n"
    "leaves.\n";

}  // namespace

int main(int argc, char** argv) {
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
    std::unique_ptr<Host> host = makeSdlHost(screen, error);
    if (!host) {
        std::fprintf(stderr, "kovashield: %s\n", error.c_str());
        return 1;
    }
    try {
        Files files(std::filesystem::current_path());
        std::unique_ptr<FontKit> fonts = makeRasterFontKit(screen, files, shippedFontPath());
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
