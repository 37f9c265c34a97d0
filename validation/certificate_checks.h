// Checks on the certificate of a signature that verified, answered apart from
// "the signature is intact": is the certificate valid at the signing time,
// do its key usage and extended key usage allow signing, and does it chain (through the signed
// message's own certificates) to a trust anchor, in the system's store or
// among the anchors the caller gives. Built only on the platform's certificate
// and chain calls, so it answers the same way wherever it runs. The details
// are in words; where they stand on what the caller chose (anchors given,
// trust not checked, no revocation data), a field says so, for the caller to
// word its own way.
//
// Use:
//   TrustAnchors anchors;
//   for (const auto &file : trustFiles)
//       if (!anchors.AddFile(file, &error)) ... // an input failure, not a check
//   CheckOptions options{.at = signingTime, .anchors = &anchors, .checkTrust = true};
//   CertificateChecks checks = CheckCertificate(signer, messageDer, options);
//   if (!checks.Passed()) ... // intact, but its certificate did not pass
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"
#include "time_text.h"

namespace korvane::validation {

// The certificates given as trust anchors, in a store of their own.
class TrustAnchors {
public:
    TrustAnchors();
    ~TrustAnchors();
    TrustAnchors(const TrustAnchors &) = delete;
    TrustAnchors &operator=(const TrustAnchors &) = delete;

    // Adds the file's certificates: PEM (one or more "CERTIFICATE" blocks) or
    // one DER certificate. False, with *error saying why ("cannot be read",
    // "holds no certificate ..."), when the file cannot be read or holds no
    // certificate.
    bool AddFile(const std::string &path, std::string *error);
    // Adds every certificate of `from` (may be null).
    void AddStore(HCERTSTORE from);
    std::size_t count() const { return count_; }
    HCERTSTORE store() const { return store_; }

private:
    HCERTSTORE store_ = nullptr;
    std::size_t count_ = 0;
};

struct CheckOptions {
    std::optional<std::time_t> at;          // the time to check at; none: now
    const TrustAnchors *anchors = nullptr;  // trusted besides the system's store; may be null
    const TrustAnchors *intermediates = nullptr;  // issuers to chain with, not trusted; may be null
    bool checkTrust = true;                 // false: trust is not checked
};

enum class Verdict {
    Passed,
    Failed,
    Skipped,  // not asked for, or nothing to check with
    Unknown,  // could not be made; the detail says why
};

struct Check {
    Verdict verdict = Verdict::Unknown;
    std::string detail;  // what passed, or why not, in words
};

// What the time checked is.
enum class TimeSource {
    kNow,                 // no proof that the signature existed earlier
    kGiven,               // a time the caller chose
    kClaimed,             // the signer's own claim (/M, signing-time), as the caller chose
    kSignatureTimestamp,  // the signature's valid timestamp
    kDocumentTimestamp,   // a valid document timestamp over it
};

// Why a signature timestamp's time is not taken, or may not be.
enum class TimestampProblem {
    kNone,              // no signature timestamp
    kNotTrusted,        // none of the others: its authority may not chain to a trusted root
    kAuthorityRevoked,  // its authority's certificate was revoked before the token's time
    kAuthorityUnknown,  // its authority's revocation status is unknown, and a known one is required
    kOtherSignature,    // the token is over another signature value
    kAltered,           // the token's own signature does not verify
    kNotOverRevision,   // a document timestamp's token is not over its revision's bytes
};

struct CertificateChecks {
    std::string checkedAt;  // the time checked at, "YYYY-MM-DD HH:MM:SS UTC"
    bool atSigningTime = false;
    Check validity;  // valid at checkedAt: not expired, not before its start
    Check keyUsage;  // allows digital signatures or non-repudiation
    Check extendedKeyUsage;  // names a purpose of signing documents, messages or code, if any
    Check trust;     // chains to a trust anchor
    Check revocation;        // from the sources the caller gives; skipped without any
    Check timestamp{Verdict::Skipped, "no signature timestamp"};  // the signature timestamp's own check
    TimeSource timeSource = TimeSource::kNow;
    std::optional<std::time_t> claimedSigningTime;  // the signer's own claim (/M, signing-time): reported only
    TimestampProblem timestampProblem = TimestampProblem::kNone;
    // With kAuthorityUnknown: the token's own detail and its authority's
    // revocation answer, which `timestamp.detail` joins.
    std::string timestampOwnDetail, authorityRevocationDetail;
    bool trustedByGivenAnchor = false;  // trust passed through `CheckOptions::anchors`
    // The document's validation data alone answers good for the signer's
    // chain and, with a valid timestamp, its authority's: long-term data.
    bool validationDataEmbedded = false;
    std::string revocationStatus = "skipped";  // good, revoked, unknown or skipped
    bool revocationRequired = false;           // an unknown status fails
    std::optional<std::time_t> revokedAt;      // when revoked
    std::string revocationReason;              // when revoked: "keyCompromise", ...
    std::vector<std::string> chain;  // subjects, the signer's first, as far as the chain was built
    std::vector<std::vector<unsigned char>> chainEncoded;  // the same certificates, DER

    // No check failed or could not be made (a skipped one passes; so does an
    // unknown revocation status unless it is required).
    bool Passed() const;
};

// The checks for the signer certificate of a signature that verified.
// `message` is the encoded signed message (trailing bytes are ignored); its
// certificates serve as intermediates. Empty: there are none.
CertificateChecks CheckCertificate(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                                   const CheckOptions &options);

// Whether the certificate's extended key usage extension names `oid`.
bool HasExtendedKeyUsage(PCCERT_CONTEXT certificate, const char *oid);

const char *VerdictName(Verdict verdict);

// A platform time, or seconds since 1970, as "YYYY-MM-DD HH:MM:SS UTC"; and
// a time_t as a platform time.
std::string UtcText(const FILETIME &time);
using util::UtcText;
FILETIME FileTimeOf(std::time_t seconds);

}  // namespace korvane::validation
