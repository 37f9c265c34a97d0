// What a verified signature is made of, read back through the platform's
// message calls: its digest algorithm, its signed attributes, its signing
// time, and whether its signing-certificate attribute names the certificate
// that verified it. From these, the profile it follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"

namespace korvane::validation {

struct SignatureProfile {
    std::string digestAlgorithm;                // "sha1", "sha256", ... or the identifier's text
    std::vector<std::string> signedAttributes;  // "content-type", "signing-time", ... or identifiers
    std::optional<std::int64_t> signingTime;    // from the signing-time attribute
    // A signing-certificate(-v2) attribute: whether it names `signer`.
    enum class Binding { kNone, kMatches, kOther } signingCertificate = Binding::kNone;
    bool signatureTimestamp = false;  // carries a signature-time-stamp unsigned attribute
};

// Null when the message cannot be decoded.
std::optional<SignatureProfile> ReadSignatureProfile(const std::vector<unsigned char> &message,
                                                     PCCERT_CONTEXT signer);

// "PAdES B-B", "CAdES-B" or "PKCS #7": a signing-certificate attribute makes
// a CAdES signature, and an /ETSI.CAdES.detached one in a PDF a PAdES one;
// with a signature timestamp, "PAdES B-T" or "CAdES-T".
std::string ProfileName(const SignatureProfile &profile, const std::string &subFilter);

// A SHA-1 signature made (by its own claim) after 2016, when validators
// stopped taking them.
bool WeakDigest(const SignatureProfile &profile, std::optional<std::int64_t> signedAt);

// The platform's algorithm for a digest named by its identifier (SHA-1, SHA-2);
// 0 for any other.
ALG_ID DigestAlgorithmOf(const std::string &oid);

}  // namespace korvane::validation
