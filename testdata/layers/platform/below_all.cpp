// SPDX-License-Identifier: Apache-2.0
// The bottom layer includes only itself and system headers.
#include <string>

#include "platform/files.h"
#include "gtest/gtest.h"
