// The checks of a signer whose signature verified: its certificate (see
// CheckCertificate) at the earliest proof that the signature existed, with
// the anchors, revocation data and time of a ValidationContext; and the
// time and revocation pieces they are made of (the signature timestamp that
// sets the time checked, the signer's revocation status from the document's
// validation data, the data given, or the certificate's own services).
#pragma once

#include <ctime>
#include <optional>
#include <vector>

#include "revocation.h"
#include "timestamps.h"
#include "validation_context.h"

namespace korvane::validation {

// The checks of a verified signature's signer at the earliest proof that the
// signature existed: its valid signature timestamp, else `documentTimestamp`
// (the earliest valid document timestamp that covers it), else now; or at
// the time the context chooses. `claimed` (a PDF's /M, a signing-time
// attribute) is the signer's own word: reported, and the time checked only
// with TimeChoice::kClaimed. The signer's revocation from `embedded` (may be
// null) and the context's sources. Throws the context's failures.
CertificateChecks ValidateSigner(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                                 const ValidationContext &context, std::optional<std::time_t> claimed,
                                 const EmbeddedValidationData *embedded = nullptr,
                                 std::optional<std::time_t> documentTimestamp = std::nullopt);

// The certificates of a store, encoded.
std::vector<Der> StoreCertificates(HCERTSTORE store);

// The certificates a signed message carries (its own, and those of the
// timestamp tokens it holds); empty when it does not decode.
std::vector<Der> MessageCertificates(const std::vector<unsigned char> &message);

// The first signature timestamp of the message's signer, checked against
// its signature value; null when it has none.
std::optional<longterm::TimestampVerdict> SignatureTimestamp(const std::vector<unsigned char> &message,
                                                             const std::vector<Der> &anchors,
                                                             const std::string &anchorsNamed);

// Whether any source of revocation answers is at hand; with none, revocation
// is not checked.
bool AnySource(const longterm::RevocationSources &sources);

// Checks the revocation of a valid timestamp's authority at the token's
// time, when revocation data is given: revoked by then (or unknown when it
// is required) makes the timestamp invalid; the detail says what was found,
// and `answerDetail` the authority's answer alone.
void CheckAuthorityRevocation(const std::vector<Der> &issuers, const longterm::RevocationSources &sources,
                              bool required, longterm::TimestampVerdict &stamp, std::string *answerDetail = nullptr);

// The revocation check of `signer` at `at` from `sources`, as a check and
// a status (good, revoked, unknown); skipped when no source is given. A
// keyCompromise (or unspecified) revocation before now fails it unless
// `proofOfExistence` (a valid timestamp's time) comes before the revocation.
void CheckRevocationOf(PCCERT_CONTEXT signer, const std::vector<Der> &issuers, std::time_t at,
                       const longterm::RevocationSources &sources, std::optional<std::time_t> proofOfExistence,
                       CertificateChecks &checks);

// Whether the document's validation data alone (the embedded lists of
// `sources`) answers good for `certificate`'s chain at `at`.
bool EmbeddedDataSuffices(const Der &certificate, const std::vector<Der> &issuers,
                          const longterm::RevocationSources &sources, std::time_t at);

}  // namespace korvane::validation
