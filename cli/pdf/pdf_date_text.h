// A signature's /M as the tool shows every other time: in UTC, so that it
// reads alike whatever offset the signer wrote; as written when it is not a
// date.
#pragma once

#include <string>

#include "certificate_checks.h"
#include "output.h"
#include "pdf_document.h"

namespace korvane::cli {

inline std::string PdfDateText(const std::string &pdfDate) {
    const std::optional<std::int64_t> seconds = pdf::ParsePdfDate(pdfDate);
    return seconds ? validation::UtcText(*seconds) : pdfDate + " (not a date)";
}

// The date as a time; null when there is none (text "none") or when it is
// not a date (text: as written).
inline void AddPdfDate(Fields &fields, const std::string &key, const std::string &pdfDate) {
    if (pdfDate.empty()) fields.AddNull(key);
    else if (const std::optional<std::int64_t> seconds = pdf::ParsePdfDate(pdfDate)) fields.AddTime(key, validation::UtcText(*seconds));
    else fields.AddNull(key, PdfDateText(pdfDate));
}

}  // namespace korvane::cli
