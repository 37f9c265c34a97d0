// --byterange: the ranges of a PDF's last signature field with a value (or
// the field --field names), read through the PDF layer.
#include <climits>
#include <cstdint>
#include <optional>

#include "byte_range_option.h"
#include "output.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"

namespace korvane::cli {

Ranges FindByteRange(const std::string &path, const std::string &field, bool forSigning) {
    std::optional<pdf::SignatureField> chosen;
    std::optional<std::string> placeholder;  // a field whose /ByteRange is not four numbers yet
    try {
        pdf::Document document(path);
        for (const pdf::SignatureField &candidate : document.SignatureFields()) {
            const pdf::ByteRange &r = candidate.byteRange;
            const bool hasNumbers = r.range1Length > 0 && r.range2Start > r.range1Length;
            if (!candidate.hasValue || !(field.empty() || candidate.name == field)) continue;
            if (!hasNumbers) {
                placeholder = candidate.name;
                continue;
            }
            if (!chosen || r.SignedEnd() >= chosen->byteRange.SignedEnd()) chosen = candidate;
        }
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kUnreadable, path, e, "--byterange reads the signature fields of a PDF");
    }
    if (!chosen && placeholder)
        throw Failure(FailureKind::kNoSignature, path,
                      "the signature field \"" + *placeholder +
                          "\" holds a /ByteRange placeholder, not yet four numbers",
                      forSigning ? "korvane pdf sign fills such placeholders: korvane pdf sign " + path +
                                       " --field " + *placeholder + " -o SIGNED.pdf"
                                 : "the field is prepared, but not signed: sign it with korvane pdf sign " + path +
                                       " --field " + *placeholder + " -o SIGNED.pdf");
    if (!chosen)
        throw Failure(FailureKind::kNoSignature, path,
                      field.empty() ? "has no signature: no signature field with a /ByteRange"
                                    : "has no signature field \"" + field + "\" with a /ByteRange",
                      forSigning ? "korvane pdf sign " + path +
                                       " -o SIGNED.pdf adds a signature field and signs it; --embed needs a "
                                       "prepared PDF, whose field's /ByteRange already holds the numbers"
                                 : "sign it with korvane pdf sign " + path + " -o SIGNED.pdf");
    const pdf::ByteRange &r = chosen->byteRange;
    for (std::int64_t n : {r.range1Start, r.range1Length, r.range2Start, r.range2Length})
        if (n < 0 || n > INT32_MAX)
            throw Failure(FailureKind::kRanges, path, "the byte range of \"" + chosen->name + "\" lies beyond 2 GiB");
    return Ranges{static_cast<std::int32_t>(r.range1Start), static_cast<std::int32_t>(r.range1Length),
                  static_cast<std::int32_t>(r.range2Start), static_cast<std::int32_t>(r.range2Length)};
}

bool PdfAvailable() { return true; }

}  // namespace korvane::cli
