// korvane pdf sign and korvane pdf verify: PDF documents end to end, through
// the PDF layer (korvane_pdf) and the library's exports. Each fills the fields
// of its outcome and throws a Failure (output.h) for whatever stops it.
#pragma once

#include <cstdint>
#include <string>

#include "certificate_report.h"
#include "output.h"
#include "profile_choice.h"
#include "signer_identity.h"

namespace korvane::cli {

struct CommonOptions;

// What every command that writes a PDF from another checks first: the input
// is readable and is not the output. Names both in `out`; the input's size.
std::uint64_t RequireInputAndOutput(const std::string &input, const std::string &output, Fields &out);

// Whether this build has the PDF commands (the PDF layer, libqpdf): hints
// name them only where it has.
bool PdfAvailable();

struct PdfSignOptions {
    std::string input;
    std::string output;
    IdentityChoice identity;
    std::string field, reason, location, contact, name;
    bool legacy = false;  // --legacy: through the exports (adbe.pkcs7.detached, SHA-1)
    std::string visible;  // --visible PAGE:X1,Y1,X2,Y2
    std::string image;    // --image FILE.jpg, drawn beside the text
    ProfileChoice profileChoice;
    bool ltv = false;        // --ltv: validation data for the new signature appended after it
    TrustChoice validation;  // --crl, --ocsp-response, --online, --intermediates: where that data comes from
};
void PdfSign(const CommonOptions &common, const PdfSignOptions &options, Fields &out);

struct PdfVerifyOptions {
    // What later revisions may do: "none", "signatures" (also when empty),
    // "form-filling" or "annotations".
    std::string allowLaterRevisions;
    bool rejectSha1 = false;  // --reject-sha1: a SHA-1 signature made after 2016 does not verify
    TrustChoice trust;  // --trust FILE..., --no-trust-check
    std::uint64_t maxInflatedMiB = 256;  // --max-inflated: what the /DSS may inflate to, in MiB
    std::uint64_t maxObjects = 2'000'000;  // --max-objects: the numbers its cross-reference streams may give
    std::uint64_t maxValues = 2'000'000;   // --max-values: the values its later revisions' objects may hold
};
// The validation context of a run: the trust choice's, with the options'
// level of later revisions and SHA-1 rule.
ValidationContext PdfVerifyContext(const PdfVerifyOptions &options, std::uint32_t chunk);
void PdfVerify(const CommonOptions &common, const PdfVerifyOptions &options, const ValidationContext &context,
               const std::string &file, Fields &out);

// korvane pdf timestamp: a document timestamp (/ETSI.RFC3161) over the whole document.
struct PdfTimestampOptions {
    std::string input, output, field;
    ProfileChoice profileChoice;  // --tsa, --tsa-ca, --network-timeout
};
void PdfTimestamp(const CommonOptions &common, const PdfTimestampOptions &options, Fields &out);

// korvane pdf ltv: every signature's and timestamp's certificates, CRLs and
// OCSP answers appended as the document's /DSS.
struct PdfLtvOptions {
    std::string input, output;
    TrustChoice sources;  // --crl, --ocsp-response, --online, --network-timeout, --intermediates
    std::uint64_t maxInflatedMiB = 256;    // --max-inflated: what its /DSS, old and new, may inflate to
    std::uint64_t maxObjects = 2'000'000;  // --max-objects
};
void PdfLtv(const CommonOptions &common, const PdfLtvOptions &options, Fields &out);

// korvane pdf revision: the document as revision N, or as signature K signed
// it (the bytes up to its /ByteRange's end), written as another file.
struct PdfRevisionOptions {
    std::string input, output;
    std::size_t revision = 0;  // N, 1-based; 0 when --signed-by is given
    std::string signedBy;      // --signed-by: a signature's number or its field's name
};
void PdfRevision(const CommonOptions &common, const PdfRevisionOptions &options, Fields &out);

// Writes `input` with its signatures' validation data appended as `output`
// (it may be `input` where that is the command's own new file) and reports
// what the /DSS holds; a Failure when no revocation data can be had.
// The document's /DSS, as it is and as written, within --max-inflated MiB.
void AppendValidationData(const std::string &input, const std::string &output, const TrustChoice &sources, Fields &out,
                          std::uint64_t maxInflatedMiB = 256, std::uint64_t maxObjects = 2'000'000);

// Throws the Failure, naming the file, for a --crl or --ocsp-response file
// that holds no CRL or OCSP answer a /DSS can hold: said before signing.
void RequireEmbeddableFiles(const TrustChoice &sources);

}  // namespace korvane::cli
