// How a command takes and answers the certificate checks: the --trust and
// --no-trust-check choice, the checks as report fields, and the failure that
// gives exit status 3.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "certificate_checks.h"
#include "signature_profile.h"
#include "validation_context.h"

namespace CLI {
class App;
}
#include "output.h"

namespace korvane::cli {

// The checks are the library's; the tool names them as its own.
using validation::Check;
using validation::CertificateChecks;
using validation::CheckCertificate;
using validation::CheckOptions;
using validation::FileTimeOf;
using validation::TrustAnchors;
using validation::UtcText;
using validation::Verdict;
using validation::VerdictName;
using validation::Der;
using validation::EmbeddedValidationData;
using validation::TimeSource;
using validation::TimestampProblem;
using validation::ProfileName;
using validation::ReadSignatureProfile;
using validation::SignatureProfile;
using validation::ValidationContext;
using validation::WeakDigest;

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
    long networkTotal = 60;                  // --network-total SECONDS: the run's, in all
    std::string at;                          // --at claimed|TIME: the time checked, chosen by the user
};

// Adds --trust FILE (repeatable), --intermediates FILE (repeatable),
// --no-trust-check, and the time and revocation options (--tsa-ca, --crl,
// --ocsp-response, --online, --require-revocation, --network-timeout, --at) to a command.
void AddTrustOptions(CLI::App &command, TrustChoice &choice);

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DD HH:MM:SS" (UTC) as
// seconds since 1970; null when it is none of them.
std::optional<std::int64_t> ParseUtcTime(const std::string &text);

// A file's DER items: its PEM blocks of `label` decoded (all of them), else
// the file as DER. Throws a Failure naming the file and `option`.
std::vector<std::vector<unsigned char>> ReadDerFile(const std::string &file, const std::string &label,
                                                    const char *option);

// The validation context a choice names, built once per run and shared by
// every file and signature it checks, on any thread (the platform's stores
// lock). A file that cannot be read, or holds no certificate, CRL or OCSP
// answer, is a Failure the context keeps, thrown where the checks first need it.
ValidationContext ValidationContextFor(const TrustChoice &choice);

// "digest_algorithm", "profile", "signed_attributes", "signing_certificate"
// ("matches", "none"), "weak_digest".
void AddProfileFields(Fields &out, const SignatureProfile &profile, const std::string &subFilter,
                      std::optional<std::int64_t> signedAt);

// The checks as one object under "certificate_checks": "passed", "checked_at",
// "time_source" ("signature timestamp", "document timestamp", "now",
// "claimed (--at claimed)" or "given (--at)"), "claimed_signing_time", and per check
// ("validity", "key_usage", "extended_key_usage", "trust", "revocation", "timestamp") its verdict and
// detail; the revocation's "status" (good, revoked, unknown, skipped), "revoked_at" and "reason";
// "chain": the certificates from the signer's on (subject, issuer, serial,
// not_before, not_after), which text shows as "signer <- issuer <- root".
void AddCheckFields(Fields &fields, const CertificateChecks &checks);
Fields CheckFields(const CertificateChecks &checks);  // the object itself

// "trusted": null when trust was not checked, else whether the chain passed
// and `holds` (what else the trust rests on).
void AddTrusted(Fields &fields, const CertificateChecks &checks, bool holds = true);
// "trusted" and "certificate_checks", both null when the certificate was not
// checked.
void AddTrustFields(Fields &fields, const std::optional<CertificateChecks> &checks, bool holds = true);

// The failure (exit status 3) for checks that did not pass; none when they did.
std::optional<Failure> CheckFailure(const CertificateChecks &checks);

}  // namespace korvane::cli
