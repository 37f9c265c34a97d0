// The PDF commands and --byterange where the tool is built without the PDF
// layer (libqpdf): each says so and what to use instead.
#include "byte_range_option.h"
#include "output.h"
#include "pdf/pdf_commands.h"

namespace korvane::cli {
namespace {

// Never returns, which lets FindByteRange below end without a return value. Each caller gives its
// own command or option and a way that works without the PDF layer.
[[noreturn]] void RefusePdf(const std::string &what, const std::string &hint) {
    throw Failure(FailureKind::kUnsupported, what, "PDF documents are not supported by this build (it has no libqpdf)",
                  hint);
}

}  // namespace

Ranges FindByteRange(const std::string &, const std::string &, bool) {
    RefusePdf("--byterange", "give the window's ranges with --ranges A,B,C,D");
}

// Lets callers ask beforehand, where the commands below would throw.
bool PdfAvailable() { return false; }

void PdfSign(const CommonOptions &, const PdfSignOptions &, Fields &) {
    RefusePdf("pdf sign", "sign the prepared window with korvane sign --embed --ranges A,B,C,D");
}

// Returns an empty context instead of refusing, so that the refusal comes from PdfVerify, which
// takes the context and names the command.
ValidationContext PdfVerifyContext(const PdfVerifyOptions &, std::uint32_t) { return {}; }

void PdfVerify(const CommonOptions &, const PdfVerifyOptions &, const ValidationContext &, const std::string &, Fields &) {
    RefusePdf("pdf verify", "verify with korvane verify --ranges A,B,C,D");
}

void PdfTimestamp(const CommonOptions &, const PdfTimestampOptions &, Fields &) {
    RefusePdf("pdf timestamp", "timestamp PDFs with the Linux build of korvane");
}

void PdfLtv(const CommonOptions &, const PdfLtvOptions &, Fields &) {
    RefusePdf("pdf ltv", "add validation data with the Linux build of korvane");
}

void PdfRevision(const CommonOptions &, const PdfRevisionOptions &, Fields &) {
    RefusePdf("pdf revision", "write a PDF's revisions with the Linux build of korvane");
}

// Names "pdf sign --ltv" as what is refused, since PdfSign calls this function for that option.
// The parameters stay unnamed because the refusal depends on none of them.
void AppendValidationData(const std::string &, const std::string &, const TrustChoice &, Fields &, std::uint64_t,
                          std::uint64_t) {
    RefusePdf("pdf sign --ltv", "add validation data with the Linux build of korvane");
}

}  // namespace korvane::cli
