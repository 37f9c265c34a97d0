// A small certificate authority for the chain suites: roots, intermediates
// and end-entity certificates with chosen validity, key usage and extended
// key usage, each signed by its issuer's key.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform_api.h"
#include "posix/test_identity.h"

namespace korvane::test {

struct CertificateSpec {
    std::string commonName;
    bool ca = false;
    std::time_t notBefore = std::time(nullptr) - 3600;
    std::time_t notAfter = std::time(nullptr) + 3600L * 24 * 365;
    std::string keyUsage;          // OpenSSL's form, e.g. "critical,digitalSignature"; empty: none
    std::string extendedKeyUsage;  // e.g. "serverAuth"; empty: none
    long serial = 1;
};

// A key and its certificate, as the other suites' identities are.
using Issued = Identity;

// A certificate for a new key, signed by `issuer` (null: self-signed).
Issued Issue(const CertificateSpec &spec, const Issued *issuer = nullptr);

// A detached CMS signature of `content` by the leaf, carrying the leaf and
// the given extra certificates.
Bytes SignedMessage(const Issued &leaf, const std::vector<const Issued *> &extra, const std::string &content);

// A UTC time from its parts.
std::time_t UtcTime(int year, int month, int day);

}  // namespace korvane::test
