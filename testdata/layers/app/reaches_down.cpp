// The top layer reaches every layer below it.
#include "cipher/cipher_commands.h"
#include "platform/sdl/sdl_host.h"
#include "session/program.h"
#include "viewer/list_program.h"
