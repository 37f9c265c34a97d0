// The certificate a command signs with: from a PKCS#12 file, from a token
// through the "MY" store, or the test identity installed beside the tool.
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
    bool isTestIdentity() const { return testIdentity_; }

    // Null, with a message on standard error, when no certificate is to be had.
    static std::optional<SignerIdentity> Load(const IdentityChoice &choice, const std::string &programPath);

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
    bool testIdentity_ = false;
};

// Where the test identity and its password setting are looked for.
std::string TestIdentityPath(const std::string &programPath);

}  // namespace korvane::cli
