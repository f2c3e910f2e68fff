// SPDX-License-Identifier: Apache-2.0
// A fresh directory for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;

private:
    std::filesystem::path path_;
};

std::string readWholeFile(const std::filesystem::path& file);

// Every regular file below root, by relative path, with its bytes.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& root);
void writeWholeFile(const std::filesystem::path& file, std::string_view bytes);

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& directory);

}  // namespace kova
