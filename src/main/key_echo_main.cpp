// SPDX-License-Identifier: Apache-2.0
// kova_key_echo: prints every DOS key string the window delivers, one per
// line as hex bytes, until Escape. For the real-window tests: "b" rings
// the bell, "f" reports a fatal error and exits with status 1.
#include <cstdio>
#include <string>

#include "base/failure.h"
#include "screen/keys.h"
#include "screen/screen.h"
#include "sdl/sdl_host.h"

int main() {
    using namespace kova;
    Screen screen;
    std::string error;
    auto host = makeSdlHost(screen, error);
    if (!host) {
        std::fprintf(stderr, "kova_key_echo: %s\n", error.c_str());
        return 1;
    }
    screen.setScreenMode(ScreenMode::graphics);
    screen.fillBox(0, 0, 639, 349, Ega::lightBlue);
    // Something with sharp edges, to look at the scaling.
    screen.drawBox(100, 100, 539, 249, Ega::white);
    screen.setTextCursor(12, 30);
    screen.printText("Press keys; Escape ends.");
    try {
        for (;;) {
            const std::string key = host->pollKey();
            if (key.empty()) continue;
            for (std::size_t i = 0; i < key.size(); ++i) {
                std::printf("%s%02X", i ? " " : "", static_cast<unsigned char>(key[i]));
            }
            std::printf("\n");
            std::fflush(stdout);
            if (key == "b") host->beep();
            if (key == "f") {
                host->reportFatal("cannot read TEST.DAT: Input/output error");
                return 1;
            }
            if (isKey(key, Key::escape)) return 0;
        }
    } catch (const QuitRequested&) {
        std::printf("quit\n");
        return 0;
    }
}
