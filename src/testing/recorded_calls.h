// SPDX-License-Identifier: Apache-2.0
// The calls a run makes, in order, one line each: the call and the file it
// is for, beneath the drive's root. Kept beside a test, such
// a list shows a call lost or added in review.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"

namespace kova {

// Records every call, then asks inner (when there is one).
class RecordedCalls : public FaultInjector {
public:
    explicit RecordedCalls(std::filesystem::path root, FaultInjector* inner = nullptr)
        : root_(std::move(root)), inner_(inner) {}
    int before(Call call, const std::filesystem::path& file) override {
        lines.push_back(std::string(callName(call)) + " " + file.lexically_relative(root_).string());
        return inner_ ? inner_->before(call, file) : 0;
    }
    std::size_t readLimit(std::size_t wanted) override { return inner_ ? inner_->readLimit(wanted) : wanted; }

    std::vector<std::string> lines;

private:
    std::filesystem::path root_;
    FaultInjector* inner_;
};

}  // namespace kova
