// SPDX-License-Identifier: Apache-2.0
// The machine as the program sees it.
#pragma once

#include "files/files.h"
#include "fonts/font_kit.h"
#include "host/host.h"
#include "platform/command_interpreter.h"
#include "screen/screen.h"

namespace kova {

struct Platform {
    Screen& screen;
    Host& host;
    Files& files;
    FontKit& fonts;
    CommandInterpreter& commands;
};

}  // namespace kova
