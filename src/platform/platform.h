// SPDX-License-Identifier: Apache-2.0
// The machine as the program sees it.
#pragma once

#include "platform/command_interpreter.h"
#include "platform/files.h"
#include "platform/font_kit.h"
#include "platform/host.h"
#include "platform/numbers.h"
#include "platform/screen.h"

namespace kova {

struct Platform {
    Screen& screen;
    Host& host;
    Files& files;
    FontKit& fonts;
    CommandInterpreter& commands;
    Random& random;
};

}  // namespace kova
