// SPDX-License-Identifier: Apache-2.0
// A dialog that reaches up for the whole program: refused.
#include "screen/screen.h"
#include "session/program.h"
#include "ui/dialog_box.h"
