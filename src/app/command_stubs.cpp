// Placeholders until the four commands exist: each returns to the menu.
#include "cipher/cipher_commands.h"
#include "table/table_commands.h"

namespace kova {

void createTableCommand(Program&) {}
void loadTableCommand(Program&) {}
void encryptCommand(Program&) {}
void decryptCommand(Program&) {}

}  // namespace kova
