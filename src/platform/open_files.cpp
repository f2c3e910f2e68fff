// Placeholder until files 1 and 2 land.
#include "platform/open_files.h"

namespace kova {

struct OpenFiles::Impl {};

OpenFiles::OpenFiles() : impl_(std::make_unique<Impl>()) {}
OpenFiles::~OpenFiles() = default;
void OpenFiles::openBinary(const std::filesystem::path&, int) {}
void OpenFiles::openForReading(const std::filesystem::path&, int) {}
void OpenFiles::openReplacement(const std::filesystem::path&, int) {}
void OpenFiles::openNewPrivate(const std::filesystem::path&, int) {}
void OpenFiles::readBytes(int, std::span<std::uint8_t>) {}
void OpenFiles::writeBytes(int, std::span<const std::uint8_t>) {}
std::int64_t OpenFiles::fileLength(int) { return 0; }
std::int64_t OpenFiles::filePosition(int) { return 0; }
void OpenFiles::commitFile(int, bool) {}
void OpenFiles::closeFile(int) {}
void OpenFiles::deleteFile(const std::filesystem::path&) {}
void OpenFiles::setFaultInjector(FaultInjector*) {}

}  // namespace kova
