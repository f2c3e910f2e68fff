#include "app/main_loop.h"

#include "app/program.h"

namespace kova {

void mainLoop(Program& program) {
    Screen& screen = program.screen();
    screen.setScreenMode(ScreenMode::graphics);
    screen.floodFill(320, 175, 9, 9);
    while (program.host().pollKey() != "\x1b") {
    }
    screen.setScreenMode(ScreenMode::text);
}

}  // namespace kova
