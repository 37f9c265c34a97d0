// CAdES signatures with a key of the user's key store, as a certificate of
// the "MY" store has one: a named container of the RSA provider without
// SHA-2 (PROV_RSA_FULL), which the certificate's key property names. The
// signing profile opens the same container in the RSA/AES provider, and the
// messages are the committed Linux ones byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "cades_signature.h"
#include "win32/fixed_identity.h"

namespace korvane::test {
namespace {

// A key container of the user's store holding the fixed identity's key,
// deleted with the object.
class StoreKey {
public:
    explicit StoreKey(PCCERT_CONTEXT imported)
        : name_("korvane-store-key-test-" + std::to_string(GetCurrentProcessId())) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        DWORD keySpec = 0;
        BOOL callerFree = FALSE;
        HCRYPTKEY userKey = 0;
        DWORD size = 0;
        if (!CryptAcquireCertificatePrivateKey(imported, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, &keySpec,
                                               &callerFree) ||
            !CryptGetUserKey(key, keySpec, &userKey) ||
            !CryptExportKey(userKey, 0, PRIVATEKEYBLOB, 0, nullptr, &size))
            return;
        Bytes blob(size);
        const bool exported = CryptExportKey(userKey, 0, PRIVATEKEYBLOB, 0, blob.data(), &size);
        CryptDestroyKey(userKey);
        HCRYPTPROV provider = 0;
        CryptAcquireContextA(&provider, name_.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        if (!exported ||
            !CryptAcquireContextA(&provider, name_.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET))
            return;
        HCRYPTKEY stored = 0;
        made_ = CryptImportKey(provider, blob.data(), size, 0, 0, &stored) != FALSE;
        if (stored) CryptDestroyKey(stored);
        CryptReleaseContext(provider, 0);
        SecureZeroMemory(blob.data(), blob.size());
    }
    ~StoreKey() {
        HCRYPTPROV provider = 0;
        CryptAcquireContextA(&provider, name_.c_str(), MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
    StoreKey(const StoreKey &) = delete;
    StoreKey &operator=(const StoreKey &) = delete;
    bool made() const { return made_; }
    // The certificate as the "MY" store holds it: its key named by container and provider.
    Cert CertificateFor(PCCERT_CONTEXT imported) const {
        Cert cert(CertCreateCertificateContext(kEncoding, imported->pbCertEncoded, imported->cbCertEncoded));
        std::wstring container(name_.begin(), name_.end());
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        info.pwszProvName = const_cast<LPWSTR>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        if (cert && !CertSetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
            cert.reset();
        return cert;
    }

private:
    std::string name_;
    bool made_ = false;
};

TEST(CadesStoreKeyTest, EachDigestGivesTheCommittedMessage) {
    Bytes pfx = ReadAll(kData + "test-signer.p12");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    const Store imported(PFXImportCertStore(&blob, L"korvane-test", PKCS12_NO_PERSIST_KEY | CRYPT_EXPORTABLE));
    ASSERT_TRUE(imported) << std::hex << GetLastError();
    const Cert importedCert(CertEnumCertificatesInStore(imported.get(), nullptr));
    ASSERT_TRUE(importedCert);
    const StoreKey key(importedCert.get());
    ASSERT_TRUE(key.made()) << std::hex << GetLastError();
    const Cert cert = key.CertificateFor(importedCert.get());
    ASSERT_TRUE(cert);
    const Bytes content = ReadAll(kData + "fixed-content.txt");
    for (const char *name : {"sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(name);
        profiles::CadesOptions options;
        options.digest = *profiles::DigestNamed(name);
        profiles::Bytes message;
        try {
            profiles::CadesSignature signature(cert.get(), options);
            signature.Update(content.data(), content.size());
            message = signature.Finish();
        } catch (const profiles::ProfileError &e) {
            FAIL() << e.what() << " " << std::hex << e.error();
        }
        EXPECT_EQ(Hex(Bytes(message.begin(), message.end())),
                  Hex(ReadAll(kData + "test-signer-fixed-content.cades-" + name + ".der")));
    }
}

}  // namespace
}  // namespace korvane::test
