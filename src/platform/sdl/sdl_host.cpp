// Placeholder until the SDL backend lands.
#include "platform/sdl/sdl_host.h"

namespace kova {

std::unique_ptr<Host> makeSdlHost(Screen&, std::string& error) {
    error = "no window backend yet";
    return nullptr;
}

}  // namespace kova
