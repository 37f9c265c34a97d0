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
};

// Adds --trust FILE (repeatable), --intermediates FILE (repeatable) and
// --no-trust-check to a command.
void AddTrustOptions(CLI::App &command, TrustChoice &choice);

// The checks of a verified signature's signer (see CheckCertificate), with
// the anchors the choice names. Throws a Failure when an anchor file cannot
// be read or holds no certificate.
CertificateChecks CheckSigner(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                              const TrustChoice &choice, std::optional<std::time_t> at);

// The checks as one object under "certificate_checks": "passed", "checked_at",
// "time_source" ("signing time" or "now"), and per check ("validity", "key_usage", "extended_key_usage",
// "trust", "revocation") its verdict and detail;
// "chain": the certificates from the signer's on (subject, issuer, serial,
// not_before, not_after), which text shows as "signer <- issuer <- root".
void AddCheckFields(Fields &fields, const CertificateChecks &checks);
Fields CheckFields(const CertificateChecks &checks);  // the object itself

// The failure (exit status 3) for checks that did not pass; none when they did.
std::optional<Failure> CheckFailure(const CertificateChecks &checks);

}  // namespace korvane::cli
