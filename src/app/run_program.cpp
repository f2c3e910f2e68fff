// SPDX-License-Identifier: Apache-2.0
#include "app/run_program.h"

#include "app/main_loop.h"
#include "platform/failure.h"
#include "session/program.h"

namespace kova {

// Turns how the main loop ends into an exit status; exceptions other than QuitRequested and
// PlatformFailure pass on to the caller.
int runProgram(Program& program) {
    try {
        mainLoop(program);
    } catch (const QuitRequested&) {
        return 0;
    } catch (const PlatformFailure& failure) {
        program.host().reportFatal(failure.what());
        return 1;
    }
    return 0;
}

}  // namespace kova
