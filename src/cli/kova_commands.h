// SPDX-License-Identifier: Apache-2.0
// kova's commands, once the command line is read: each returns the exit
// status, or throws a Refusal, a PlatformFailure, a PipeClosed or a stop for
// runKova to report.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

struct KovaStreams;

namespace cli {

// Input or usage that kova will not take: exit status 2.
struct Refusal {
    std::string message;
};

// Standard output's reader went away: the run ends as cat does, by SIGPIPE.
struct PipeClosed {};

struct CipherArgs {
    std::vector<std::string> tables;
    std::optional<std::string> name;
    std::vector<std::string> files;
    bool force = false;
    bool batch = false;
    bool remove = false;
    bool quiet = false;
    bool keepMode = false;
    bool recursive = false;
    bool verbose = false;
    bool text = false;
    std::vector<std::string> suffixes;
    std::optional<std::string> extension;
    std::optional<std::string> outputDir;
};

int tableNew(const std::string& file, bool force, bool quiet, const KovaStreams& io);
int checkTable(const std::string& file, const KovaStreams& io);
int info(const std::vector<std::string>& files, const KovaStreams& io);
int cipher(bool encrypting, const CipherArgs& args, const KovaStreams& io);

}  // namespace cli

}  // namespace kova
