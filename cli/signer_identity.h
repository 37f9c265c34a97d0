// The certificate a command signs with: from a PKCS#12 file, from a token
// through the "MY" store, or (only when asked) the test identity from the
// tool's data folder.
#pragma once

#include <optional>
#include <string>

#include "korvane.h"

namespace korvane::cli {

struct IdentityChoice {
    std::string pfx;           // --pfx
    std::string passwordFile;  // --password-file
    bool token = false;        // --token
    std::string subject;       // --subject
    std::string pinFile;       // --pin-file
    bool testIdentity = false; // --test-identity
    bool allowInvalid = false; // --allow-invalid-signer: sign with an expired or not yet valid certificate
};

// Owns the store and the certificate context taken from it.
class SignerIdentity {
public:
    SignerIdentity() = default;
    ~SignerIdentity();
    SignerIdentity(const SignerIdentity &) = delete;
    SignerIdentity &operator=(const SignerIdentity &) = delete;
    SignerIdentity(SignerIdentity &&other) noexcept;
    PCCERT_CONTEXT cert() const { return cert_; }
    // The store the certificate came from (a PKCS#12 file's certificates, or the token's).
    HCERTSTORE store() const { return store_; }
    bool isTestIdentity() const { return testIdentity_; }

    // Throws a Failure when no certificate is to be had, or when the
    // certificate is not valid now (expired, or not yet valid) unless the
    // choice allows it.
    static SignerIdentity Load(const IdentityChoice &choice);

private:
    static SignerIdentity Open(const IdentityChoice &choice);

    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
    bool testIdentity_ = false;
};

// The test identity: KORVANE_TEST_IDENTITY, else beside the executable (a
// build tree), else in the installed data folder; its password setting is
// the file beside it with ".password" appended. Throws when there is none.
std::string TestIdentityPath();

}  // namespace korvane::cli
