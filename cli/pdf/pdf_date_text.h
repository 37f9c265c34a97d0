// A signature's /M as the tool shows every other time: in UTC, so that it
// reads alike whatever offset the signer wrote; as written when it is not a
// date.
#pragma once

#include <string>

#include "certificate_checks.h"
#include "pdf_document.h"

namespace korvane::cli {

inline std::string PdfDateText(const std::string &pdfDate) {
    const std::optional<std::int64_t> seconds = pdf::ParsePdfDate(pdfDate);
    return seconds ? checks::UtcText(*seconds) : pdfDate + " (not a date)";
}

}  // namespace korvane::cli
