// SPDX-License-Identifier: Apache-2.0
// A whole program over the headless host, with drive C in a fresh directory.
#pragma once

#include <memory>
#include <string_view>

#include "host/headless_host.h"
#include "session/program.h"
#include "testing/fake_font_kit.h"
#include "testing/temp_dir.h"

namespace kova {

struct TestProgram {
    // With realFonts the program's own font file is used, else a FakeFontKit.
    explicit TestProgram(bool realFonts = false);

    TempDir drive;
    Screen screen;
    HeadlessHost host{screen};
    Files files{drive.path()};
    std::unique_ptr<FontKit> fontKit;
    CommandInterpreter commands;
    Program program;

    // Null when real fonts are used.
    FakeFontKit* fake() { return dynamic_cast<FakeFontKit*>(fontKit.get()); }
};

// Whether the fake font kit drew exactly this text.
bool drew(TestProgram& t, std::string_view text);

}  // namespace kova
