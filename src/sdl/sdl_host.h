// SPDX-License-Identifier: Apache-2.0
// The window users run. This header stays free of SDL's own headers.
#pragma once

#include <memory>
#include <string>

#include "host/host.h"

namespace kova {

// Opens the window titled "Kovashield 2.0". Empty, with error set, when
// there is no display.
std::unique_ptr<Host> makeSdlHost(Screen& screen, std::string& error);

}  // namespace kova
