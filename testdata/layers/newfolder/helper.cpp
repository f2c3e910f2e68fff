// SPDX-License-Identifier: Apache-2.0
// A source in a folder no library builds: the check names the folder.
#include "base/failure.h"
