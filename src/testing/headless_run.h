// SPDX-License-Identifier: Apache-2.0
// One run of the program as kovashield runs it, over the headless host, with
// the viewer registered and the keys queued.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "files/files.h"
#include "host/headless_host.h"
#include "platform/command_interpreter.h"
#include "screen/screen.h"
#include "session/program.h"
#include "testing/fake_font_kit.h"
#include "viewer/list_program.h"

namespace kova {

struct HeadlessRun {
    HeadlessRun(const std::filesystem::path& drive, const std::vector<std::string>& keys) : files(drive) {
        screen.setScreenMode(ScreenMode::graphics);
        registerListProgram(commands);
        host.addKeys(keys);
    }
    Screen screen;
    HeadlessHost host{screen};
    Files files;
    FakeFontKit fonts{&screen};
    CommandInterpreter commands;
    Program program{Platform{screen, host, files, fonts, commands}};
};

}  // namespace kova
