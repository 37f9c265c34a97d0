// A signer for the signing suites, from a test identity: see signer.h.
#include "posix/signer.h"

#include <stdexcept>

namespace korvane::test {

const Identity &SharedIdentity() {
    // Made on first use and then kept; initialisation of a local static is safe across threads.
    static const Identity identity = MakeIdentity({.commonName = "Korvane Test Signer", .serial = 0x00C0FFEE});
    return identity;
}

ImportedSigner::ImportedSigner(const Identity &id, const std::u16string &password)
    // The suites' passwords are ASCII.
    : ImportedSigner(id.pkcs12(std::string(password.begin(), password.end())), password) {}

ImportedSigner::ImportedSigner(Bytes pfx, const std::u16string &password) {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    store_ = PFXImportCertStore(&blob, password.c_str(), PKCS12_NO_PERSIST_KEY);
    if (!store_) throw std::runtime_error("PFXImportCertStore failed");
    cert_ = CertFindCertificateInStore(store_, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_ANY,
                                       nullptr, nullptr);
    if (!cert_) throw std::runtime_error("no certificate in the PKCS#12 store");
}

ImportedSigner::~ImportedSigner() {
    // The context came out of the store, so it is given back before the store is closed.
    CertFreeCertificateContext(cert_);
    CertCloseStore(store_, 0);
}

bool OpensslVerifies(const TempDir &dir, const Bytes &signature, const std::string &contentPath) {
    // The name is fixed, so calls on one directory overwrite each other's file and must not
    // overlap.
    const std::string sig = dir.Write("signature.p7s", signature);
    // -noverify skips only the check of the certificate chain, which a self-signed test
    // certificate would fail; the signature itself is still checked.
    return Run("openssl cms -verify -binary -inform DER -in '" + sig + "' -content '" + contentPath +
               "' -noverify -out /dev/null") == 0;
}

Bytes OpensslSignature(const TempDir &dir, const Identity &id, const std::string &contentPath) {
    const auto [keyPath, certPath] = WritePem(dir, id, "openssl-");
    const std::string out = dir.File("openssl.sig");
    if (Run("openssl dgst -sha1 -sign '" + keyPath + "' -out '" + out + "' '" + contentPath + "'") != 0)
        throw std::runtime_error("openssl dgst failed");
    return ReadAll(out);
}

}  // namespace korvane::test
