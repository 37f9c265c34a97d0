// Identities of each key type, made once per run: see verify_support.h.
#include "posix/verify_support.h"

#include "posix/signer.h"

namespace korvane::test {

// Supplies the verification suites with signing identities and reads a subject's name back from a
// certificate. The P-256 and P-384 identities are function-local statics, so the first call makes
// both, whatever type it asks for; other key types fall back to the shared identity.
const Identity &IdentityOf(KeyType type) {
    static const Identity p256 = MakeIdentity({.commonName = "Korvane P-256 Signer", .keyType = KeyType::EcP256});
    static const Identity p384 = MakeIdentity({.commonName = "Korvane P-384 Signer", .keyType = KeyType::EcP384});
    switch (type) {
        case KeyType::EcP256: return p256;
        case KeyType::EcP384: return p384;
        default: return SharedIdentity();
    }
}

std::string SubjectOf(PCCERT_CONTEXT cert) {
    char name[256] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    return name;
}

}  // namespace korvane::test
