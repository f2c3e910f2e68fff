// SPDX-License-Identifier: Apache-2.0
// An engine that reaches up for a screen command: refused.
#include "cipher/file_header.h"
#include "commands/spinner.h"
#include "table/translation_table.h"
