// The verdict on a signed PDF in one call: every signed field's signature
// (checked through the library's exports) or document timestamp (through its
// token), its signer's checks at the earliest proof of its existence, and
// what the revisions after each change against what the context allows and
// a certification permits. Plain data for any caller to show; the first
// reason the document does not verify is its outcome.
//
// Use:
//   pdf::Document document(path);
//   PdfVerdict verdict = ValidatePdf(document, context);
//   if (verdict.stopped) std::rethrow_exception(verdict.stopped);  // unreadable
//   if (verdict.outcome != PdfOutcome::kAccepted) ... signatures[verdict.culprit]
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document.h"
#include "signature_profile.h"
#include "validation_context.h"

namespace korvane::validation {

// What a signature's byte range covers.
enum class Coverage {
    kWholeDocument,  // the last revision, and nothing follows it
    kRevision,       // an earlier revision, or the last with bytes after it
    kNoRevision,     // its signed bytes end where no revision ends
};

struct SignatureVerdict {
    std::size_t number = 0;  // among the signed fields, from 1
    pdf::SignatureField field;
    bool documentTimestamp = false;  // /ETSI.RFC3161: checked through its token
    bool intact = false;
    std::string problem;        // why it is not intact, in words
    bool sha1Rejected = false;  // the problem: a SHA-1 signature made after 2016, which the context rejects
    // The export that checked the signature and its answer; none for a
    // document timestamp, or a signature that cannot be checked.
    const char *exportName = nullptr;
    ResultCode result = -1;
    Coverage coverage = Coverage::kNoRevision;
    std::optional<SignatureProfile> profile;  // an intact signature's
    // The certificate that verified it (a document timestamp's authority's);
    // empty when none did.
    Der signer;
    std::optional<std::int64_t> timestampTime;  // an intact document timestamp's
    bool timestampValid = false;                // its token passed, authority included
    std::optional<CertificateChecks> checks;    // an intact signature's signer's
    std::string level;  // "PAdES B-B", "PAdES B-T", "PAdES B-LT", "PAdES B-LTA"; empty for none
    // After the judge of later revisions: an intact signature's, and the most
    // they may do for it (the context's level bounded by its DocMDP).
    std::optional<pdf::LaterChanges> later;
    pdf::ModificationLevel allowed = pdf::ModificationLevel::kSignatures;

    bool CertificatesPassed() const { return !checks || checks->Passed(); }
};

enum class PdfOutcome {
    kAccepted,            // every signature is intact and what follows each is allowed
    kNoSignature,         // no signed signature field
    kReadersDisagree,     // `disagreement` is given two objects
    kUncheckable,         // signatures[culprit] cannot be checked at all
    kNotVerified,         // signatures[culprit] is not intact
    kLockedFieldChanged,  // after signatures[culprit], `lockedField` changed
    kBeyondAllowed,       // after signatures[culprit], `worstChange` goes beyond what it allows
    kCertificateFailed,   // all else accepted, but signatures[culprit]'s signer did not pass
};

struct PdfVerdict {
    PdfOutcome outcome = PdfOutcome::kAccepted;
    std::size_t culprit = 0;
    std::vector<SignatureVerdict> signatures;
    std::size_t revisions = 0;
    std::size_t signedRevision = 0;  // the revision the furthest-reaching signature signs
    std::size_t laterRevisions = 0;  // revisions after it
    std::int64_t bytesAfter = 0;     // bytes after its signed bytes
    bool changed = false;            // bytesAfter > 0
    bool judged = false;             // later revisions were judged (every intact signature has `later`)
    std::optional<pdf::ModificationLevel> level;  // the most any later revisions do
    std::string disagreement, lockedField, worstChange;
    bool beyondCertification = false;  // kBeyondAllowed goes beyond the culprit's DocMDP too
    // What stopped the validation before its end (a pdf::PdfError, a
    // ValidationError, or one of the context's failures); the verdict holds
    // what was found until then.
    std::exception_ptr stopped;
};

// Told when an export starts reading a signature's bytes (`done` false) and
// when it ends: the field's name and the bytes it reads.
using ProgressCallback = std::function<void(const std::string &field, std::uint64_t bytes, bool done)>;

PdfVerdict ValidatePdf(pdf::Document &document, const ValidationContext &context,
                       const ProgressCallback &progress = {});

// The signed message or token of a field, without the window's padding.
std::vector<unsigned char> MessageOf(const pdf::SignatureField &field);

// The most later revisions may do for a field's signature: `allowed`,
// bounded by what a certification permits.
pdf::ModificationLevel Allowed(pdf::ModificationLevel allowed, const pdf::SignatureField &field);

// Whether level `a` goes beyond `b`.
bool Above(pdf::ModificationLevel a, pdf::ModificationLevel b);

}  // namespace korvane::validation
