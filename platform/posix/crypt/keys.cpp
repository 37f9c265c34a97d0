// Private keys of certificate contexts: acquisition (cached with the context
// or owned by the caller), the PIN hand-over and PKCS#1 v1.5 signing.
#include "keys.h"

#include <openssl/rsa.h>

#include <cstring>

#include "seam.h"

namespace korvane::crypt {

namespace {

// A provider record starts with its tag; a key record with its vtable. Looking
// at the first word first keeps a provider handle from being read as a key.
bool IsProviderHandle(HCRYPTPROV handle) {
    return *reinterpret_cast<const Tag *>(handle) == Tag::Provider;
}

// Messages are signed with PKCS#1 v1.5 under an rsaEncryption identifier, as
// the Windows providers sign them: only an RSA key can make one.
bool SignsMessages(const CertRecord &record) {
    // A certificate with no algorithm identifier counts as unable to sign.
    const char *oid = record.info.SubjectPublicKeyInfo.Algorithm.pszObjId;
    return oid && std::strcmp(oid, "1.2.840.113549.1.1.1") == 0;
}

}  // namespace

// Counting in the base constructor and destructor covers each kind of key, so code that makes or
// destroys one does not count it again.
KeyRecord::KeyRecord() { seam::Acquired(seam::Kind::Key); }
KeyRecord::~KeyRecord() { seam::Released(seam::Kind::Key); }

// Null must be refused first, because IsProviderHandle reads through the handle.
KeyRecord *KeyRecordOf(HCRYPTPROV handle) {
    if (!handle || IsProviderHandle(handle)) return nullptr;
    return FromHandle<KeyRecord>(handle, Tag::Key);
}

// Returns its argument so that a caller can take and store the reference in one expression. Each
// reference taken needs its own ReleaseKeyReference.
KeyRecord *AddKeyReference(KeyRecord *key) {
    if (key) key->references.fetch_add(1);
    return key;
}

// fetch_sub returns the count from before the call: 2 means another holder remains, 1 means this
// was the last reference and the record is destroyed. Null is ignored.
void ReleaseKeyReference(KeyRecord *key) noexcept {
    if (key && key->references.fetch_sub(1) == 1) DestroyRecord(key);
}

// Takes a reference of its own on the EVP_PKEY, so the caller keeps, and still has to free, the
// one it holds.
SoftwareKey::SoftwareKey(EVP_PKEY *key) : key_(key) { EVP_PKEY_up_ref(key_); }
SoftwareKey::~SoftwareKey() { EVP_PKEY_free(key_); }

DWORD SoftwareKey::KeySpec() const {
    return EVP_PKEY_get_base_id(key_) == EVP_PKEY_RSA ? AT_KEYEXCHANGE : AT_SIGNATURE;
}

bool SoftwareKey::SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) {
    if (EVP_PKEY_get_base_id(key_) != EVP_PKEY_RSA) {
        SetLastError(NTE_BAD_KEY);
        return false;
    }
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key_, nullptr);
    std::size_t length = 0;
    // No digest set: the padded block carries the DigestInfo as given.
    bool signed_ = ctx && EVP_PKEY_sign_init(ctx) == 1 &&
                   EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                   EVP_PKEY_sign(ctx, nullptr, &length, digestInfo, size) == 1;
    // The call above with a null buffer only reported the largest possible size, 256 bytes for a
    // 2048-bit key. This pass writes the signature, and the second resize trims the vector to the
    // length actually written.
    if (signed_) {
        signature.resize(length);
        signed_ = EVP_PKEY_sign(ctx, signature.data(), &length, digestInfo, size) == 1;
        signature.resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!signed_) SetLastError(NTE_FAIL);
    return signed_;
}

bool SoftwareKey::SetPin(const char *) { return false; }

// Drops the binding's own reference; a cached key that someone else still references lives on
// after the binding.
KeyBinding::~KeyBinding() { ReleaseKeyReference(cached_); }

// The lock keeps two first callers from making two keys. When NewKey fails, cached_ stays null and
// the next call tries again. No reference is added for the caller: the binding keeps the key, and
// the cached mark makes CryptReleaseContext refuse its handle.
KeyRecord *KeyBinding::CachedKey() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!cached_) {
        cached_ = NewKey();
        if (cached_) cached_->cached = true;
    }
    return cached_;
}

SoftwareKeyBinding::SoftwareKeyBinding(EVP_PKEY *key) : key_(key) { EVP_PKEY_up_ref(key_); }
SoftwareKeyBinding::~SoftwareKeyBinding() { EVP_PKEY_free(key_); }

// Makes a separate record on each call, all sharing the one EVP_PKEY through references of their
// own.
KeyRecord *SoftwareKeyBinding::NewKey() {
    KeyRecord *key = MakeRecord<SoftwareKey>(key_);
    if (!key) SetLastError(NTE_NO_MEMORY);
    return key;
}

bool BindSoftwareKey(PCCERT_CONTEXT context, EVP_PKEY *key) {
    CertRecord *record = CertRecordOf(context);
    if (!record || !key) return false;
    try {
        // Replaces whatever was attached before, which destroys an earlier binding and drops its
        // cached key reference. If the allocation throws, the old attachment stays in place.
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
    // Null both when nothing is attached and when the attachment is not a key binding.
    auto *binding = dynamic_cast<KeyBinding *>(record->attachment.get());
    if (!binding) {
        SetLastError(CRYPT_E_NO_KEY_PROPERTY);
        return FALSE;
    }
    if (!SignsMessages(*record)) {
        SetLastError(NTE_BAD_KEY);
        return FALSE;
    }
    const bool cached = (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
    // A cached key stays with the binding; a new one belongs to the caller, who is told so through
    // pfCallerFreeProvOrNCryptKey and gives it back with CryptReleaseContext.
    KeyRecord *key = cached ? binding->CachedKey() : binding->NewKey();
    if (!key) return FALSE;  // the binding has said why
    *phCryptProvOrNCryptKey = reinterpret_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(key);
    if (pdwKeySpec) *pdwKeySpec = key->KeySpec();
    if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = cached ? FALSE : TRUE;
    return TRUE;
}

extern "C" BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE *pbData, DWORD dwFlags) {
    if (seam::Check("CryptSetProvParam", dwParam) != seam::Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    // Only key handles take parameters: a provider context from CryptAcquireContextA is refused
    // here, as is null.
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
