// SPDX-License-Identifier: Apache-2.0
// The top layer reaches every layer its library links.
#include "commands/cipher_commands.h"
#include "files/files.h"
#include "session/program.h"
#include "table/translation_table.h"
