// Drive C: a host directory seen through DOS names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

class DosDrive {
public:
    explicit DosDrive(std::filesystem::path root);

    // See Files for what each of these means.
    std::optional<std::filesystem::path> hostPath(std::string_view spec) const;
    std::string findFirstFile(std::string_view spec) const;
    bool directoryExists(std::string_view drive, std::string_view path) const;
    bool sameFile(std::string_view a, std::string_view b) const;
    bool namesOtherThanFile(std::string_view spec) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace kova
