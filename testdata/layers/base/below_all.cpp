// SPDX-License-Identifier: Apache-2.0
// The bottom layer includes only itself and system headers.
#include <string>

#include "base/failure.h"
