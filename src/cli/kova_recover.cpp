// SPDX-License-Identifier: Apache-2.0
#include "cli/kova_recover.h"

#include <CLI/CLI.hpp>

#include "cli/kova_cli.h"

namespace kova {

struct RecoverCommand::Args {};

RecoverCommand::RecoverCommand(CLI::App& table) : args_(std::make_unique<Args>()) {
    command_ = table.add_subcommand("recover", "Rebuild a lost table from the files it encrypted");
}
RecoverCommand::~RecoverCommand() = default;
bool RecoverCommand::parsed() const { return command_->parsed(); }
int RecoverCommand::run(const KovaStreams&) { return kovaRefused; }

}  // namespace kova
