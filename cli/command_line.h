// The tool's command line: every command and option, defined once for the
// tool itself and for the generator of its man page and shell completion.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "commands.h"
#include "pdf/pdf_commands.h"

namespace korvane::cli {

struct CommandLine {
    CommonOptions common;
    std::vector<std::string> files;  // digest, verify, pdf verify
    std::optional<std::uint32_t> length;
    SignOptions sign;
    VerifyOptions verify;
    ExtractOptions extract;
    PdfSignOptions pdfSign;
    PdfVerifyOptions pdfVerify;
    PdfTimestampOptions pdfTimestamp;
    PdfLtvOptions pdfLtv;
    PdfRevisionOptions pdfRevision;
    std::string helpTopic;
    unsigned jobs = 0;
};

// The commands, in the order --help lists them.
struct Commands {
    CLI::App *digest, *sign, *verify, *extract, *demo, *pdf, *help;
    CLI::App *pdfSign, *pdfVerify, *pdfTimestamp, *pdfLtv, *pdfRevision;  // under pdf
};

Commands DefineCommandLine(CLI::App &app, CommandLine &line);

// A command's name as typed after "korvane": "verify", "pdf sign".
std::string CommandName(const CLI::App &command);

std::string VersionText();

// An option given where it changes nothing (one the chosen profile or command does not take): a usage error
// that names it and what would honour it. Also hands pdf sign's --network-timeout to every server it asks.
std::optional<Failure> OptionWithoutEffect(const Commands &commands, CommandLine &line);

}  // namespace korvane::cli
