// SPDX-License-Identifier: Apache-2.0
// An engine that reaches for a screen command of its own folder: refused.
#include "cipher/file_header.h"
#include "cipher/spinner.h"
#include "table/translation_table.h"
