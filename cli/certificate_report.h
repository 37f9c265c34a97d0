// How a command takes and answers the certificate checks: the --trust and
// --no-trust-check choice, the checks as report fields, and the failure that
// gives exit status 3.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "certificate_checks.h"

namespace CLI {
class App;
}
#include "output.h"

namespace korvane::cli {

// The checks are the library's; the tool names them as its own.
using checks::Check;
using checks::CertificateChecks;
using checks::CheckCertificate;
using checks::CheckOptions;
using checks::FileTimeOf;
using checks::TrustAnchors;
using checks::UtcText;
using checks::Verdict;
using checks::VerdictName;

struct TrustChoice {
    std::vector<std::string> files;          // --trust FILE, repeatable
    bool skip = false;                       // --no-trust-check
    std::vector<std::string> intermediates;  // --intermediates FILE: issuers to chain with, not trusted
    std::vector<std::string> tsaAnchors;     // --tsa-ca FILE: timestamp authorities' roots
    std::vector<std::string> crlFiles;       // --crl FILE
    std::vector<std::string> ocspFiles;      // --ocsp-response FILE
    bool online = false;                     // --online: the certificates' CRL and OCSP addresses
    bool requireRevocation = false;          // --require-revocation: an unknown status fails
    long networkTimeout = 10;                // --network-timeout SECONDS
};

struct EmbeddedValidationData;

// Adds --trust FILE (repeatable), --intermediates FILE (repeatable),
// --no-trust-check, and the time and revocation options (--tsa-ca, --crl,
// --ocsp-response, --online, --require-revocation, --network-timeout) to a command.
void AddTrustOptions(CLI::App &command, TrustChoice &choice);

// The checks of a verified signature's signer (see CheckCertificate), with
// the anchors the choice names, at the time of the signature's valid
// timestamp, else of `documentTimestamp` (the earliest document timestamp
// that covers it), else `claimed` (a PDF's /M), else now; the signer's
// revocation from `embedded` (may be null) and the choice's sources. Throws a
// Failure when an anchor, CRL or OCSP file cannot be read.
CertificateChecks CheckSigner(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                              const TrustChoice &choice, std::optional<std::time_t> claimed,
                              const EmbeddedValidationData *embedded = nullptr,
                              std::optional<std::time_t> documentTimestamp = std::nullopt);

// The anchors a timestamp authority may chain to (--tsa-ca's and --trust's,
// encoded), read once per run. Throws a Failure when one cannot be read.
std::vector<std::vector<unsigned char>> TimestampAnchors(const TrustChoice &choice);

// The checks as one object under "certificate_checks": "passed", "checked_at",
// "time_source" ("signature timestamp", "document timestamp", "claimed (/M)" or "now"), and per check
// ("validity", "key_usage", "extended_key_usage", "trust", "revocation", "timestamp") its verdict and
// detail; the revocation's "status" (good, revoked, unknown, skipped), "revoked_at" and "reason";
// "chain": the certificates from the signer's on (subject, issuer, serial,
// not_before, not_after), which text shows as "signer <- issuer <- root".
void AddCheckFields(Fields &fields, const CertificateChecks &checks);
Fields CheckFields(const CertificateChecks &checks);  // the object itself

// The failure (exit status 3) for checks that did not pass; none when they did.
std::optional<Failure> CheckFailure(const CertificateChecks &checks);

}  // namespace korvane::cli
