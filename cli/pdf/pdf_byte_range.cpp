// --byterange: the ranges of a PDF's last signature field with a value (or
// the field --field names), read through the PDF layer.
#include <climits>
#include <cstdint>
#include <optional>

#include "byte_range_option.h"
#include "output.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"

namespace korvane::cli {

// Returns the four numbers of the chosen field, or throws a Failure when the PDF cannot be read,
// no field fits or a number is out of range.
Ranges FindByteRange(const std::string &path, const std::string &field) {
    std::optional<pdf::SignatureField> chosen;
    try {
        pdf::Document document(path);
        for (const pdf::SignatureField &candidate : document.SignatureFields()) {
            const pdf::ByteRange &r = candidate.byteRange;
            // Requires a non-empty first range and a second that starts past its length: 0, 840,
            // 960, 240 passes, while four zeros do not.
            const bool hasNumbers = r.range1Length > 0 && r.range2Start > r.range1Length;
            if (!candidate.hasValue || !hasNumbers || !(field.empty() || candidate.name == field)) continue;
            // Keeps the field whose signed part ends furthest into the file, whatever the listing
            // order; on a tie the later one wins. The field is copied, so it outlives the
            // document.
            if (!chosen || r.SignedEnd() >= chosen->byteRange.SignedEnd()) chosen = candidate;
        }
    } catch (const pdf::PdfError &e) {
        throw PdfFailure(FailureKind::kUnreadable, path, e, "--byterange reads the signature fields of a PDF");
    }
    if (!chosen)
        throw Failure(FailureKind::kNoSignature, path,
                      field.empty() ? "no signature field with a /ByteRange"
                                    : "no signature field \"" + field + "\" with a /ByteRange",
                      "give the window's ranges with --ranges A,B,C,D");
    const pdf::ByteRange &r = chosen->byteRange;
    // Ranges holds 32-bit numbers, so each is checked before the casts below; 2147483648 would no
    // longer fit.
    for (std::int64_t n : {r.range1Start, r.range1Length, r.range2Start, r.range2Length})
        if (n < 0 || n > INT32_MAX)
            throw Failure(FailureKind::kRanges, path, "the byte range of \"" + chosen->name + "\" lies beyond 2 GiB");
    return Ranges{static_cast<std::int32_t>(r.range1Start), static_cast<std::int32_t>(r.range1Length),
                  static_cast<std::int32_t>(r.range2Start), static_cast<std::int32_t>(r.range2Length)};
}

}  // namespace korvane::cli
