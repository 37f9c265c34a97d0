// A signer for the signing suites: a certificate context that carries its
// private key, imported from a PKCS#12 file of a test identity, and the
// openssl checks of what it signs.
#pragma once

#include <string>

#include "platform_api.h"
#include "posix/test_identity.h"

namespace korvane::test {

// One RSA-2048 identity for the whole run: making keys is slow.
const Identity &SharedIdentity();

class ImportedSigner {
public:
    explicit ImportedSigner(const Identity &id = SharedIdentity(), const std::u16string &password = u"secret");
    // From a PKCS#12 file's bytes.
    ImportedSigner(Bytes pfx, const std::u16string &password);
    ~ImportedSigner();
    ImportedSigner(const ImportedSigner &) = delete;
    ImportedSigner &operator=(const ImportedSigner &) = delete;
    PCCERT_CONTEXT cert() const { return cert_; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT cert_ = nullptr;
};

// `openssl cms -verify` of a DER detached signature over the content file: true when it verifies.
bool OpensslVerifies(const TempDir &dir, const Bytes &signature, const std::string &contentPath);

// `openssl dgst -sha1 -sign` with the identity's key over the content file.
Bytes OpensslSignature(const TempDir &dir, const Identity &id, const std::string &contentPath);

}  // namespace korvane::test
