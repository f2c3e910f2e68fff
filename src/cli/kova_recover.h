// SPDX-License-Identifier: Apache-2.0
// kova table recover: a lost table rebuilt from the files it encrypted.
#pragma once

#include <memory>

namespace CLI {
class App;
}

namespace kova {

struct KovaStreams;

// The command's options under kova's "table" command; run it when the
// parser took it.
class RecoverCommand {
public:
    explicit RecoverCommand(CLI::App& table);
    ~RecoverCommand();
    RecoverCommand(const RecoverCommand&) = delete;
    RecoverCommand& operator=(const RecoverCommand&) = delete;
    bool parsed() const;
    // The exit status; every failure and refusal is reported on io.err.
    int run(const KovaStreams& io);

    struct Args;

private:
    std::unique_ptr<Args> args_;
    CLI::App* command_;
};

}  // namespace kova
