// Private keys of certificate contexts: acquisition (cached with the context
// or owned by the caller), the PIN hand-over, PKCS#1 v1.5 signing, and
// RSA-PSS and ECDSA signing over a digest.
#include "keys.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "seam.h"

namespace korvane::crypt {

namespace {

// A provider record starts with its tag; a key record with its vtable. Looking
// at the first word first keeps a provider handle from being read as a key.
bool IsProviderHandle(HCRYPTPROV handle) {
    // Dereferences the handle, so the caller must have ruled out null.
    return *reinterpret_cast<const Tag *>(handle) == Tag::Provider;
}

// RSA keys sign through the classic providers, which every caller takes. EC
// and RSA-PSS keys live only in the newer key providers, so they are handed
// out only to a caller that takes such a key (as the Windows platform does).
bool SignsMessages(const CertRecord &record, DWORD flags) {
    // The decision rests on the algorithm in the certificate, not on the bound key. With no flags
    // an RSA certificate passes and an EC one is refused; with CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG
    // both pass. An identifier outside these three is refused under any flags.
    const char *oid = record.info.SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (!oid) return false;
    if (std::strcmp(oid, szOID_RSA_RSA) == 0) return true;
    const bool takesNewerKeys = (flags & (CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                                          CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG)) != 0;
    return takesNewerKeys && (std::strcmp(oid, szOID_ECC_PUBLIC_KEY) == 0 || std::strcmp(oid, szOID_RSA_SSA_PSS) == 0);
}

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The signature of `size` bytes with the context already set up.
bool SignWith(EVP_PKEY_CTX *ctx, const BYTE *input, std::size_t size, std::vector<BYTE> &signature) {
    // The first call asks for the largest possible size and the second signs and reports the real
    // one. An ECDSA signature is DER and varies: for P-256 the first answer is 72, while the
    // signature may take 70 or 71 bytes, so the second resize trims the tail. After a failure the
    // vector may hold leftover bytes, and the return value alone counts.
    std::size_t length = 0;
    if (EVP_PKEY_sign(ctx, nullptr, &length, input, size) != 1) return false;
    signature.resize(length);
    if (EVP_PKEY_sign(ctx, signature.data(), &length, input, size) != 1) return false;
    signature.resize(length);
    return true;
}

}  // namespace

// Counting sits in the constructor and destructor so that each kind of key record is counted once,
// however many references it gathers.
KeyRecord::KeyRecord() { seam::Acquired(seam::Kind::Key); }
KeyRecord::~KeyRecord() { seam::Released(seam::Kind::Key); }

KeyRecord *KeyRecordOf(HCRYPTPROV handle) {
    // Null is ruled out before the first word is read. The provider test must come before
    // FromHandle: a provider record holds just a tag and a DWORD, and looking for a key's tag
    // behind the vtable pointer could read past its end.
    if (!handle || IsProviderHandle(handle)) return nullptr;
    return FromHandle<KeyRecord>(handle, Tag::Key);
}

KeyRecord *AddKeyReference(KeyRecord *key) {
    // Null passes straight through, so the result of KeyRecordOf can be handed in unchecked. A
    // holder that adds a reference keeps the record alive after the binding or caller drops its
    // own.
    if (key) key->references.fetch_add(1);
    return key;
}

void ReleaseKeyReference(KeyRecord *key) noexcept {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // With two holders the first release sees 2 and leaves the record; the second sees 1 and
    // destroys it.
    if (key && key->references.fetch_sub(1) == 1) DestroyRecord(key);
}

// Takes its own reference to the EVP_PKEY, so the caller keeps the one it had and this record can
// outlive the binding that made it. The key must not be null.
SoftwareKey::SoftwareKey(EVP_PKEY *key) : key_(key) { EVP_PKEY_up_ref(key_); }
SoftwareKey::~SoftwareKey() { EVP_PKEY_free(key_); }

// The answer for a kind of key that does not override this: the algorithm is refused and the
// signature is left untouched.
bool KeyRecord::SignHash(const HashSignature &, const BYTE *, std::size_t, std::vector<BYTE> &) {
    SetLastError(NTE_BAD_ALGID);
    return false;
}

// Tells the caller which family of calls the handle belongs to. EC and RSA-PSS keys report
// CERT_NCRYPT_KEY_SPEC, matching SignsMessages, which hands them out only to callers that take
// such keys.
DWORD SoftwareKey::KeySpec() const {
    switch (EVP_PKEY_get_base_id(key_)) {
        case EVP_PKEY_RSA: return AT_KEYEXCHANGE;
        case EVP_PKEY_EC:
        case EVP_PKEY_RSA_PSS: return CERT_NCRYPT_KEY_SPEC;
        default: return AT_SIGNATURE;
    }
}

bool SoftwareKey::SignHash(const HashSignature &how, const BYTE *digest, std::size_t size,
                           std::vector<BYTE> &signature) {
    const int type = EVP_PKEY_get_base_id(key_);
    // ECDSA needs an EC key; any other kind takes a plain RSA or an RSA-PSS key. The mismatch is
    // caught here so that it is reported as NTE_BAD_KEY instead of as a failed set-up.
    const bool fits = how.kind == HashSignature::Kind::Ecdsa ? type == EVP_PKEY_EC
                                                             : type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS;
    if (!fits) {
        SetLastError(NTE_BAD_KEY);
        return false;
    }
    PkeyContext ctx(EVP_PKEY_CTX_new(key_, nullptr), &EVP_PKEY_CTX_free);
    // The digest method is set although the input is already hashed: OpenSSL uses it to check the
    // input's length and to build the padding.
    bool ready = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), how.md) == 1;
    // The padding mode has to be set first, because OpenSSL refuses the MGF1 digest and the salt
    // length while the mode is not PSS. The same digest serves for the message and for MGF1.
    if (ready && how.kind == HashSignature::Kind::Pss)
        ready = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), how.md) == 1 &&
                EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), how.saltLength) == 1;
    // ready tells the two failures apart: false means the parameters were refused during set-up,
    // true means the signing itself failed.
    if (!ready || !SignWith(ctx.get(), digest, size, signature)) {
        // A PSS key restricted to other parameters refuses them here.
        SetLastError(ready ? NTE_FAIL : NTE_BAD_ALGID);
        return false;
    }
    return true;
}

bool SoftwareKey::SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) {
    // An RSA-PSS key is turned away too, since it cannot make PKCS#1 v1.5 signatures.
    if (EVP_PKEY_get_base_id(key_) != EVP_PKEY_RSA) {
        SetLastError(NTE_BAD_KEY);
        return false;
    }
    // The caller supplies the whole DigestInfo, not a bare digest. For SHA-256 that is 19 bytes of
    // header and 32 of digest, 51 in all. The padding takes at least 11 bytes, so a 2048-bit key
    // has room for 245.
    PkeyContext ctx(EVP_PKEY_CTX_new(key_, nullptr), &EVP_PKEY_CTX_free);
    // No digest set: the padded block carries the DigestInfo as given.
    const bool signed_ = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                         SignWith(ctx.get(), digestInfo, size, signature);
    if (!signed_) SetLastError(NTE_FAIL);
    return signed_;
}

// A software key takes no PIN, so CryptSetProvParam returns FALSE for one.
bool SoftwareKey::SetPin(const char *) { return false; }

std::vector<BYTE> SoftwareKey::PublicKeyDer() const {
    unsigned char *der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer, which must go back through OPENSSL_free. A
    // failure gives an empty vector, which CryptExportPublicKeyInfo turns into NTE_BAD_KEY.
    const int n = i2d_PUBKEY(key_, &der);
    std::vector<BYTE> out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Drops the binding's own reference; the cached key lives on if someone else added one. A derived
// binding's destructor has already run by now, which does no harm to a SoftwareKey because it
// holds its own EVP_PKEY reference.
KeyBinding::~KeyBinding() { ReleaseKeyReference(cached_); }

KeyRecord *KeyBinding::CachedKey() {
    // The lock keeps two threads from each making a key and losing one. The cached mark is set
    // before the key is handed out, so CryptReleaseContext refuses it from the start. The returned
    // pointer carries no added reference and lasts as long as the binding unless the caller adds
    // one. If NewKey fails, nothing is stored and the next call tries again.
    std::lock_guard<std::mutex> guard(lock_);
    if (!cached_) {
        cached_ = NewKey();
        if (cached_) cached_->cached = true;
    }
    return cached_;
}

SoftwareKeyBinding::SoftwareKeyBinding(EVP_PKEY *key) : key_(key) { EVP_PKEY_up_ref(key_); }
SoftwareKeyBinding::~SoftwareKeyBinding() { EVP_PKEY_free(key_); }

// Each call makes a separate record over the same EVP_PKEY; the new record takes its own reference
// to it.
KeyRecord *SoftwareKeyBinding::NewKey() {
    KeyRecord *key = MakeRecord<SoftwareKey>(key_);
    if (!key) SetLastError(NTE_NO_MEMORY);
    return key;
}

bool BindSoftwareKey(PCCERT_CONTEXT context, EVP_PKEY *key) {
    CertRecord *record = CertRecordOf(context);
    if (!record || !key) return false;
    try {
        // The new binding is built before the old attachment is replaced, so running out of memory
        // leaves the old one in place. Replacing it destroys the earlier binding and drops its
        // reference to any cached key.
        record->attachment = std::make_unique<SoftwareKeyBinding>(key);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace korvane::crypt

using namespace korvane::crypt;
namespace seam = korvane::seam;

extern "C" BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void *pvParameters,
                                                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE *phCryptProvOrNCryptKey,
                                                  DWORD *pdwKeySpec, BOOL *pfCallerFreeProvOrNCryptKey) {
    (void)pvParameters;
    if (seam::Check("CryptAcquireCertificatePrivateKey", dwFlags) != seam::Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    CertRecord *record = CertRecordOf(pCert);
    if (!record || !phCryptProvOrNCryptKey) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    // The attachment may be absent or of another type; the cast gives null for both, and the
    // certificate then counts as having no key.
    auto *binding = dynamic_cast<KeyBinding *>(record->attachment.get());
    if (!binding) {
        SetLastError(CRYPT_E_NO_KEY_PROPERTY);
        return FALSE;
    }
    if (!SignsMessages(*record, dwFlags)) {
        SetLastError(NTE_BAD_KEY);
        return FALSE;
    }
    const bool cached = (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
    // The cached key stays with the certificate; a new one belongs to the caller, who gives it
    // back with CryptReleaseContext.
    KeyRecord *key = cached ? binding->CachedKey() : binding->NewKey();
    if (!key) return FALSE;  // the binding has said why
    *phCryptProvOrNCryptKey = reinterpret_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(key);
    // Both remaining outputs are optional. The last one reads FALSE for a cached key, and
    // CryptReleaseContext would refuse such a handle.
    if (pdwKeySpec) *pdwKeySpec = key->KeySpec();
    if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = cached ? FALSE : TRUE;
    return TRUE;
}

extern "C" BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE *pbData, DWORD dwFlags) {
    if (seam::Check("CryptSetProvParam", dwParam) != seam::Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    // A handle from CryptAcquireContextA is not a key and ends here with NTE_BAD_UID.
    KeyRecord *key = KeyRecordOf(hProv);
    if (!key) {
        SetLastError(NTE_BAD_UID);
        return FALSE;
    }
    if (dwParam != PP_SIGNATURE_PIN) {
        SetLastError(NTE_BAD_TYPE);
        return FALSE;
    }
    if (dwFlags != 0) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    return key->SetPin(reinterpret_cast<const char *>(pbData)) ? TRUE : FALSE;
}

// The key's public part laid out in the caller's block: the record, then the
// identifier's text, the parameters and the key's bits it points at.
extern "C" BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                                         DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo, DWORD *pcbInfo) {
    (void)dwKeySpec;
    KeyRecord *key = KeyRecordOf(static_cast<HCRYPTPROV>(hCryptProvOrNCryptKey));
    if (!key || !pcbInfo || (dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    try {
        // The key is encoded and decoded again so that any kind of KeyRecord can be exported
        // through PublicKeyDer alone.
        const std::vector<BYTE> der = key->PublicKeyDer();
        const unsigned char *p = der.data();
        std::unique_ptr<X509_PUBKEY, decltype(&X509_PUBKEY_free)> decoded(
            der.empty() ? nullptr : d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size())), &X509_PUBKEY_free);
        PublicKeyParts parts;
        if (!decoded || !DescribePublicKey(decoded.get(), parts)) {
            SetLastError(NTE_BAD_KEY);
            return FALSE;
        }
        // The extra 1 is the identifier's terminating zero: 20 characters take 21 bytes. This sum
        // must match the place calls below byte for byte, since they do no bounds checks of their
        // own.
        const std::size_t need =
            sizeof(CERT_PUBLIC_KEY_INFO) + parts.oid.size() + 1 + parts.parameters.size() + parts.key.size();
        // A null pInfo is a size query and succeeds; a short block fails with ERROR_MORE_DATA.
        // Both report the size needed.
        if (!pInfo || *pcbInfo < need) {
            const bool query = !pInfo;
            *pcbInfo = static_cast<DWORD>(need);
            if (query) return TRUE;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        BYTE *at = reinterpret_cast<BYTE *>(pInfo) + sizeof(CERT_PUBLIC_KEY_INFO);
        // Copies one piece to the current position, moves on and returns where the piece starts.
        // The order of the calls is the layout. The pointers lead into the caller's own block, so
        // a plain byte copy of it elsewhere would still point at the original.
        auto place = [&at](const void *data, std::size_t size) {
            BYTE *start = at;
            if (size) std::memcpy(at, data, size);
            at += size;
            return start;
        };
        // Also leaves cUnusedBits at zero, a field CertComparePublicKeyInfo compares.
        std::memset(pInfo, 0, sizeof(CERT_PUBLIC_KEY_INFO));
        pInfo->Algorithm.pszObjId = reinterpret_cast<LPSTR>(place(parts.oid.c_str(), parts.oid.size() + 1));
        pInfo->Algorithm.Parameters.cbData = static_cast<DWORD>(parts.parameters.size());
        pInfo->Algorithm.Parameters.pbData =
            parts.parameters.empty() ? nullptr : place(parts.parameters.data(), parts.parameters.size());
        pInfo->PublicKey.cbData = static_cast<DWORD>(parts.key.size());
        pInfo->PublicKey.pbData = parts.key.empty() ? nullptr : place(parts.key.data(), parts.key.size());
        *pcbInfo = static_cast<DWORD>(need);
        return TRUE;
    } catch (const std::bad_alloc &) {
        SetLastError(NTE_NO_MEMORY);
        return FALSE;
    }
}

// The same algorithm and the same key bits.
extern "C" BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                                         PCERT_PUBLIC_KEY_INFO pPublicKey2) {
    (void)dwCertEncodingType;
    if (!pPublicKey1 || !pPublicKey2) return FALSE;
    const CRYPT_ALGORITHM_IDENTIFIER &a = pPublicKey1->Algorithm, &b = pPublicKey2->Algorithm;
    const CRYPT_BIT_BLOB &x = pPublicKey1->PublicKey, &y = pPublicKey2->PublicKey;
    // A missing identifier on either side makes the keys unequal, even when both lack one.
    const bool sameAlgorithm = a.pszObjId && b.pszObjId && std::strcmp(a.pszObjId, b.pszObjId) == 0;
    // The lengths are compared first, so memcmp stays within both blobs; it is skipped for empty
    // ones, whose pointers may be null.
    return sameAlgorithm && x.cbData == y.cbData && x.cUnusedBits == y.cUnusedBits &&
           (x.cbData == 0 || std::memcmp(x.pbData, y.pbData, x.cbData) == 0);
}
