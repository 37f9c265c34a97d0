// PKCS#12 import and the private keys it gives certificate contexts:
// acquisition with and without the cache, release, the PIN hand-over, and the
// platform's memory blocks.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"

namespace korvane::test {
namespace {

// Follows a private key from a PKCS#12 file to its release: the import gives a store, the store
// gives a certificate context, and the context gives a key handle that either stays with it or
// belongs to the caller. Import feeds raw bytes to the platform, while the tests of the key itself
// mostly start from an ImportedSigner. The seam's live counts show when keys and memory blocks are
// given back, and the fixture's closing check expects none to be left.
class PrivateKeyTest : public SeamTest {};

HCERTSTORE Import(const Bytes &pfx, const char16_t *password, DWORD flags = PKCS12_NO_PERSIST_KEY) {
    // The blob has a non-const pointer, hence the cast. It only points at the caller's bytes, so
    // they must last through the call. A store that comes back is the caller's to close.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), const_cast<BYTE *>(pfx.data())};
    return PFXImportCertStore(&blob, password, flags);
}

TEST_F(PrivateKeyTest, ImportOpensWithTheRightPasswordOnly) {
    const Identity &id = SharedIdentity();
    struct Case {
        std::string written;
        const char16_t *given;
        DWORD flags;
        bool opens;
    };
    // Passwords are compared with case, so "Secret" does not open a file written with "secret". An
    // empty and a null password both open a file written with the empty one, and neither opens a
    // file that has a password.
    const Case cases[] = {
        {"secret", u"secret", PKCS12_NO_PERSIST_KEY, true}, {"secret", u"secret", 0, true},
        {"secret", u"Secret", 0, false},                    {"secret", u"", 0, false},
        {"secret", nullptr, 0, false},                      {"", u"", 0, true},
        {"", nullptr, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("written '" + c.written + "' flags " + std::to_string(c.flags));
        // Cleared for each case, so that the code read after a refusal comes from this import and
        // not from an earlier case.
        SetLastError(0);
        HCERTSTORE store = Import(id.pkcs12(c.written), c.given, c.flags);
        EXPECT_EQ(store != nullptr, c.opens);
        if (!store) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PASSWORD);
            continue;
        }
        PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
        ASSERT_NE(cert, nullptr);
        // The certificate must come through the import byte for byte.
        EXPECT_EQ(Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded), id.certDer());
        // The null answer also shows that the store holds just one certificate. Since this call
        // takes back cert, no context is held when the store is closed.
        EXPECT_EQ(CertEnumCertificatesInStore(store, cert), nullptr);  // frees cert
        CertCloseStore(store, 0);
    }
}

TEST_F(PrivateKeyTest, ImportRefusesWhatIsNoPkcs12File) {
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(Import(garbage, u"secret"), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    // The file and its password are good here, so the flag value alone is the reason for the
    // refusal.
    EXPECT_EQ(Import(SharedIdentity().pkcs12("secret"), u"secret", 0x1000), nullptr);
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

// The key's public part, laid out as the platform lays it out: the size
// first, too small a block refused, and the same key as its certificate's
// and no other certificate's, which a host compares to find the signer.
TEST_F(PrivateKeyTest, KeysPublicPartIsItsCertificatesAndNoOthers) {
    const ImportedSigner signer;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer.cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, &keySpec,
                                                  &callerFree));
    DWORD size = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, nullptr, &size));
    // The block holds more than the structure: the algorithm name and the key bits its pointers
    // lead to lie behind it, so the size must be larger than the structure alone.
    ASSERT_GT(size, sizeof(CERT_PUBLIC_KEY_INFO));
    Bytes block(size);
    auto *info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(block.data());
    // One byte too few is refused, and the length passed in is raised to the full size. A copy is
    // used so that size keeps the value for the good call below.
    DWORD small = size - 1;
    EXPECT_FALSE(CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, info, &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, size);
    ASSERT_TRUE(CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, info, &size));
    EXPECT_STREQ(info->Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_TRUE(CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &signer.cert()->pCertInfo->SubjectPublicKeyInfo));
    const Identity other = MakeIdentity({"Another Signer"});
    const Bytes der = other.certDer();
    PCCERT_CONTEXT otherCert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(otherCert, nullptr);
    // The comparison must also be able to say no: with a certificate of another identity the same
    // exported key does not match.
    EXPECT_FALSE(CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &otherCert->pCertInfo->SubjectPublicKeyInfo));
    CertFreeCertificateContext(otherCert);
    // A zero handle is refused even for a size query.
    EXPECT_FALSE(CryptExportPublicKeyInfo(0, keySpec, X509_ASN_ENCODING, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST_F(PrivateKeyTest, Pkcs12FileIsKnownWithoutItsPassword) {
    Bytes pfx = SharedIdentity().pkcs12("secret");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    // The call takes no password, so the file must be recognised by its form alone. A null blob is
    // answered with false.
    EXPECT_TRUE(PFXIsPFXBlob(&blob));
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    CRYPT_DATA_BLOB other{static_cast<DWORD>(garbage.size()), garbage.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&other));
    EXPECT_FALSE(PFXIsPFXBlob(nullptr));
}

TEST_F(PrivateKeyTest, CachedKeyIsOneHandleKeptWithTheContextUntilItsLastReference) {
    // Held by pointer so that the signer can be given up in mid-test while extra still refers to
    // the same context.
    auto signer = std::make_unique<ImportedSigner>();
    PCCERT_CONTEXT extra = CertDuplicateCertificateContext(signer->cert());
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE first = 0, second = 0;
    DWORD spec = 0;
    // Starts as TRUE, so the FALSE expected below must have been written by the call.
    BOOL callerFree = TRUE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer->cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &first, &spec,
                                                  &callerFree));
    EXPECT_EQ(spec, AT_KEYEXCHANGE);
    EXPECT_FALSE(callerFree);
    // Asked through the second reference, the cache must give the very same handle, since both
    // references share one context.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(extra, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &second, &spec,
                                                  &callerFree));
    EXPECT_EQ(first, second);
    EXPECT_FALSE(CryptReleaseContext(first, 0));  // not the caller's to release
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    signer.reset();
    // One reference is left, so the cached key must still live. Freeing extra drops the last one
    // and the key goes with it.
    EXPECT_EQ(seam::Live(seam::Kind::Key), 1);
    CertFreeCertificateContext(extra);
    EXPECT_EQ(seam::Live(seam::Kind::Key), 0);
}

TEST_F(PrivateKeyTest, UncachedKeyIsANewHandleTheCallerReleases) {
    ImportedSigner signer;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE a = 0, b = 0;
    BOOL callerFree = FALSE;
    // Without the cache flag each call opens a handle of its own, and the context keeps none of
    // them. Two calls therefore leave two live keys until the caller releases both.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer.cert(), 0, nullptr, &a, nullptr, &callerFree));
    EXPECT_TRUE(callerFree);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer.cert(), 0, nullptr, &b, nullptr, &callerFree));
    EXPECT_NE(a, b);
    EXPECT_EQ(seam::Live(seam::Kind::Key), 2);
    EXPECT_TRUE(CryptReleaseContext(a, 0));
    EXPECT_TRUE(CryptReleaseContext(b, 0));
    EXPECT_EQ(seam::Live(seam::Kind::Key), 0);
}

TEST_F(PrivateKeyTest, CertificateWithoutKeyHasNoKeyProperty) {
    const Bytes der = SharedIdentity().certDer();
    // Built from the encoded certificate alone, without an import, so there is no private key
    // behind it.
    PCCERT_CONTEXT bare = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(bare, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
    // A failed call leaves the caller's handle as it was, at 0.
    EXPECT_EQ(key, 0u);
    CertFreeCertificateContext(bare);
}

TEST_F(PrivateKeyTest, PinOnAKeyWithoutOneIsRefusedWithTheLastErrorUntouched) {
    ImportedSigner signer;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer.cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, nullptr,
                                                  nullptr));
    for (const char *pin : {"1234", static_cast<const char *>(nullptr)}) {
        // A marker the refusal must leave in place. A caller therefore learns of this refusal only
        // from the return value, also when the PIN is null.
        SetLastError(0x1234);
        EXPECT_FALSE(CryptSetProvParam(key, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(pin), 0));
        EXPECT_EQ(GetLastError(), 0x1234u);
    }
}

TEST_F(PrivateKeyTest, ProviderHandleIsNoKey) {
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptSetProvParam(provider, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>("1"), 0));
    // Unlike a key that has no PIN, a handle of the wrong kind does set the last error.
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

TEST_F(PrivateKeyTest, MemoryBlocksAreCountedUntilFreed) {
    void *block = CryptMemAlloc(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(seam::Live(seam::Kind::MemBlock), 1);
    CryptMemFree(block);
    // Freeing null must do nothing; if it lowered the count, the fixture's closing check would
    // fail.
    CryptMemFree(nullptr);
    // The occurrence counts from the time the fault is planned: the successful allocation above
    // does not use it up, so the next one fails.
    seam::FailCall("CryptMemAlloc", 1);
    EXPECT_EQ(CryptMemAlloc(8), nullptr);
}

}  // namespace
}  // namespace korvane::test
