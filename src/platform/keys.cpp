#include "platform/keys.h"

namespace kova {

std::string dosKeyString(const KeyEvent& event) {
    switch (event.key) {
        case HostKey::character:
            return event.character < 128 ? std::string(1, static_cast<char>(event.character)) : std::string();
        case HostKey::enter: return "\r";
        case HostKey::escape: return "\x1b";
        default: return "";
    }
}

}  // namespace kova
