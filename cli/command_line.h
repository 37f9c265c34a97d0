// The tool's command line: every command and option, defined once for the
// tool itself and for the generator of its man page and shell completion.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "commands.h"

namespace korvane::cli {

struct CommandLine {
    CommonOptions common;
    std::vector<std::string> files;  // digest, verify
    std::optional<std::uint32_t> length;
    SignOptions sign;
    VerifyOptions verify;
    ExtractOptions extract;
    std::string helpTopic;
    unsigned jobs = 0;
};

// The commands, in the order --help lists them.
struct Commands {
    CLI::App *digest, *sign, *verify, *extract, *demo, *help;
};

Commands DefineCommandLine(CLI::App &app, CommandLine &line);

std::string VersionText();

}  // namespace korvane::cli
