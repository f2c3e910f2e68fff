// SPDX-License-Identifier: Apache-2.0
// Drive C: a host directory seen through DOS names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/descriptors.h"

namespace kova {

class DosDrive {
public:
    // The root is opened here and held: every name resolves beneath it.
    // Every call is made through calls.
    DosDrive(std::filesystem::path root, SystemCalls& calls);

    // The file a specification names, resolved once beneath the root; an
    // absent final component is a new file of that name. Empty when the
    // text names nothing on the drive.
    std::optional<Location> locate(std::string_view spec) const;

    // See Files for what each of these means.
    std::optional<std::filesystem::path> hostPath(std::string_view spec) const;
    std::string findFirstFile(std::string_view spec) const;
    bool directoryExists(std::string_view drive, std::string_view path) const;
    bool sameFile(std::string_view a, std::string_view b) const;
    bool namesOtherThanFile(std::string_view spec) const;
    std::optional<FileIdentity> identity(std::string_view spec) const;

    const std::filesystem::path& root() const { return root_; }
    int rootDescriptor() const { return rootFd_->get(); }

private:
    std::filesystem::path root_;
    SystemCalls& calls_;
    std::string canonicalRoot_;  // for links that name the drive by an absolute path
    SharedDirectory rootFd_;
};

}  // namespace kova
