// Placeholder until the DOS name mapping lands.
#include "platform/dos_drive.h"

namespace kova {

DosDrive::DosDrive(std::filesystem::path root) : root_(std::move(root)) {}
std::optional<std::filesystem::path> DosDrive::hostPath(std::string_view) const { return std::nullopt; }
std::string DosDrive::findFirstFile(std::string_view) const { return ""; }
bool DosDrive::directoryExists(std::string_view, std::string_view) const { return false; }
bool DosDrive::sameFile(std::string_view, std::string_view) const { return false; }

}  // namespace kova
