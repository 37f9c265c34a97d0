// korvane pdf sign and korvane pdf verify: PDF documents end to end, through
// the PDF layer (korvane_pdf) and the library's exports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "byte_range_option.h"
#include "commands.h"

namespace korvane::cli {

struct PdfSignOptions {
    std::string input;
    std::string output;
    IdentityChoice identity;
    std::string field, reason, location, contact, name;
};
int RunPdfSign(const CommonOptions &common, const PdfSignOptions &options);

struct PdfVerifyOptions {
    std::string file;
    bool allowLaterRevisions = false;
    std::vector<std::string> trustFiles;  // --trust: trust anchors besides the system's
    bool noTrustCheck = false;            // --no-trust-check
};
int RunPdfVerify(const CommonOptions &common, const PdfVerifyOptions &options);

// Throws the Failure that says why a PDF to read cannot be: missing, held by
// another program, not a regular file, not readable.
void RequireReadablePdf(const std::string &path);

// The byte range of the last signature field (or of the one named), read as
// PDF objects; null with *error when there is none.
std::optional<Ranges> SignatureFieldRanges(const std::string &path, const std::string &field, std::string *error);

}  // namespace korvane::cli
