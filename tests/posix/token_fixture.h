// A private SoftHSM2 token for the token suites: a folder and configuration
// of its own, one token with user PIN "1234" holding an identity's key and
// certificate under one CKA_ID, and the environment pointing the platform at
// it while it lives.
#pragma once

#include <memory>
#include <string>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/test_identity.h"

namespace korvane::test {

inline constexpr char kTokenPin[] = "1234";
inline constexpr char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";

class SoftHsmToken {
public:
    // Whether SoftHSM2 and the tools that fill a token are installed.
    static bool Installed();

    explicit SoftHsmToken(const Identity &id);  // throws when the token cannot be made
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken &) = delete;
    SoftHsmToken &operator=(const SoftHsmToken &) = delete;

    // Takes the token away, as a card pulled from its reader.
    void Remove();
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
};

// The first certificate of the "MY" store, its store closed; null when there is none.
PCCERT_CONTEXT FirstTokenCertificate();

// Suites on a fresh token with the shared identity; skipped without SoftHSM2.
class TokenTest : public SeamTest {
protected:
    void SetUp() override;
    std::unique_ptr<SoftHsmToken> token_;
};

// A token certificate context for one test, freed when it goes.
class TokenCertificate {
public:
    TokenCertificate() : cert_(FirstTokenCertificate()) {}
    ~TokenCertificate() { CertFreeCertificateContext(cert_); }
    TokenCertificate(const TokenCertificate &) = delete;
    TokenCertificate &operator=(const TokenCertificate &) = delete;
    PCCERT_CONTEXT get() const { return cert_; }

private:
    PCCERT_CONTEXT cert_;
};

}  // namespace korvane::test
