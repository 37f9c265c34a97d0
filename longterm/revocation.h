// Whether a certificate was revoked before a given time, from CRLs and OCSP
// answers (embedded in a document, given as files, or fetched from the
// certificate's own CRL distribution points and OCSP responder), each
// checked against the certificate's issuer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"

namespace korvane::longterm {

// Where revocation data comes from, asked in this order.
struct RevocationSources {
    std::vector<Bytes> embeddedCrls, embeddedOcsps;  // the document's validation data
    std::vector<Bytes> crls, ocsps;                  // given as files
    bool online = false;                             // the certificate's own addresses
    HttpLimits limits{10, 8u << 20};
};

enum class RevocationStatus { kGood, kRevoked, kUnknown };

struct RevocationAnswer {
    RevocationStatus status = RevocationStatus::kUnknown;
    std::optional<std::int64_t> revokedAt;  // for kRevoked
    std::string reason;                     // for kRevoked: "keyCompromise", ... or "unspecified"
    std::string source;                     // "embedded OCSP answer", "CRL file", "OCSP responder http://..."
    std::string detail;                     // in words
};

// The status of `certificate` (DER) at `at` (seconds since 1970 UTC), its
// issuer found among `issuers` (DER). Revoked after `at` is good at `at`,
// and the detail says when it was revoked.
RevocationAnswer CheckRevocation(const Bytes &certificate, const std::vector<Bytes> &issuers, std::int64_t at,
                                 const RevocationSources &sources);

// The same for `certificate` and each issuer above it found among
// `issuers`, up to a self-issued one (a root is trusted as itself): revoked
// when one is, unknown when one is, else good; the detail names each.
RevocationAnswer CheckChainRevocation(const Bytes &certificate, const std::vector<Bytes> &issuers, std::int64_t at,
                                      const RevocationSources &sources);

// Validation data for `certificate`: its issuer's current CRL from its
// distribution points and an OCSP answer from its responder, whichever can
// be had; an empty vector where none. Failures are listed in `*problems`.
struct FetchedData {
    std::vector<Bytes> crls, ocsps;
};
FetchedData FetchRevocationData(const Bytes &certificate, const std::vector<Bytes> &issuers, const HttpLimits &limits,
                                std::vector<std::string> *problems);

}  // namespace korvane::longterm
