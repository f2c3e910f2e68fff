// SPDX-License-Identifier: Apache-2.0
// A display that goes away or reports an error ends the program at once,
// without Xlib's exit(), which would leave the display file behind.
#pragma once

namespace kova::sdl {

// Before SDL starts on X11: the handler for a protocol error.
void installDisplayErrorHandlerFirst();

// Once SDL has opened the display: the handler for its loss.
void installDisplayLossHandler();

// The window is being taken down: an X error from here on is SDL's own
// teardown meeting a window the server has already destroyed.
void markDisplayClosing();

}  // namespace kova::sdl
