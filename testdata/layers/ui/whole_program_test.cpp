// SPDX-License-Identifier: Apache-2.0
// Tests link above every layer and may drive the whole program.
#include "app/main_loop.h"
#include "testing/test_program.h"
