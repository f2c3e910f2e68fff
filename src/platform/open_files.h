// Files 1 and 2 over host paths: buffered, 64-bit, with write-behind and
// replace-on-completion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/files.h"

namespace kova {

class OpenFiles {
public:
    OpenFiles();
    ~OpenFiles();  // discards unfinished replacements
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;

    void openBinary(const std::filesystem::path& file, int number);
    void openForReading(const std::filesystem::path& file, int number);
    void openReplacement(const std::filesystem::path& file, int number);
    void openNewPrivate(const std::filesystem::path& file, int number);
    void readBytes(int number, std::span<std::uint8_t> buffer);
    void writeBytes(int number, std::span<const std::uint8_t> bytes);
    std::int64_t fileLength(int number);
    std::int64_t filePosition(int number);
    Files::Descriptor descriptor(int number);
    void setPosition(int number, std::int64_t position);
    void commitFile(int number, bool sync);
    void closeFile(int number);
    void deleteFile(const std::filesystem::path& file);
    void setFaultInjector(FaultInjector* injector);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kova
