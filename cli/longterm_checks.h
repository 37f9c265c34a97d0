// What the time and revocation checks add to a signer's certificate checks:
// the signature timestamp that sets the time checked, and the signer's
// revocation status from the document's validation data, the files given,
// or the certificate's own services (--online).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "certificate_report.h"
#include "revocation.h"
#include "timestamps.h"

namespace korvane::cli {

using Der = std::vector<std::uint8_t>;

// Validation data a document carries (a PDF's /DSS), for the checks.
struct EmbeddedValidationData {
    std::vector<Der> certificates, crls, ocsps;
};

// The certificates of a store, encoded.
std::vector<Der> StoreCertificates(HCERTSTORE store);

// The certificates a signed message carries (its own, and those of the
// timestamp tokens it holds); empty when it does not decode.
std::vector<Der> MessageCertificates(const std::vector<unsigned char> &message);

// The first signature timestamp of the message's signer, checked against
// its signature value; null when it has none.
std::optional<longterm::TimestampVerdict> SignatureTimestamp(const std::vector<unsigned char> &message,
                                                             const std::vector<Der> &anchors);

// Whether any source of revocation answers is at hand; with none, revocation
// is not checked.
bool AnySource(const longterm::RevocationSources &sources);

// Checks the revocation of a valid timestamp's authority at the token's
// time, when revocation data is given: revoked by then (or unknown when it
// is required) makes the timestamp invalid; the detail says what was found.
void CheckAuthorityRevocation(const std::vector<Der> &issuers, const longterm::RevocationSources &sources,
                              bool required, longterm::TimestampVerdict &stamp);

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

}  // namespace korvane::cli
