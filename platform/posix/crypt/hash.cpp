// Hashing over OpenSSL's EVP interface: verify-only provider contexts and
// hash objects, answering as the Windows platform does: SHA-1 in either kind
// of context, SHA-256, SHA-384 and SHA-512 in an AES one only.
#include <openssl/evp.h>

#include <cstring>

#include "handle_records.h"
#include "keys.h"
#include "seam.h"

namespace korvane::crypt {
namespace {

using seam::Kind;
using seam::Outcome;

// What a verify-only context remembers: its type, which decides the digests CryptCreateHash will
// accept. The tag has to stay the first member, because keys.cpp reads the first word of any
// handle it is given to tell a provider from a key.
struct ProviderRecord {
    Tag tag = Tag::Provider;
    DWORD type = PROV_RSA_FULL;
};

// The digest an algorithm names in a context of this type; null when none.
const EVP_MD *DigestFor(ALG_ID algorithm, DWORD type) {
    // SHA-1 is matched before the type is looked at, so both kinds of context get it. CALG_SHA_256
    // in a PROV_RSA_FULL context stops at the next test and yields null, which CryptCreateHash
    // reports as NTE_BAD_ALGID.
    if (algorithm == CALG_SHA1) return EVP_sha1();
    if (type != PROV_RSA_AES) return nullptr;
    if (algorithm == CALG_SHA_256) return EVP_sha256();
    if (algorithm == CALG_SHA_384) return EVP_sha384();
    if (algorithm == CALG_SHA_512) return EVP_sha512();
    return nullptr;
}

// One running hash. The record has no destructor, so whoever destroys it must free ctx first. Once
// finished is set, digest and digestLength hold the result and the hash takes no more data.
struct HashRecord {
    Tag tag = Tag::Hash;
    EVP_MD_CTX *ctx = nullptr;
    bool finished = false;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestLength = 0;
};

// Closes the hash on the first call and keeps the digest in the record. EVP_DigestFinal_ex may run
// just once per initialised context, so later calls return early and the value can be read
// repeatedly. On failure finished stays false.
bool Finish(HashRecord &hash) {
    if (hash.finished) return true;
    if (EVP_DigestFinal_ex(hash.ctx, hash.digest, &hash.digestLength) != 1) return false;
    hash.finished = true;
    return true;
}

// A key handle the caller owns. One the context caches is not the caller's
// to release.
BOOL ReleaseKeyHandle(HCRYPTPROV handle, DWORD flags) {
    KeyRecord *key = KeyRecordOf(handle);
    // A cached key belongs to its certificate's binding, which drops that reference itself.
    // Releasing it here as well would take the count down twice.
    if (!key || key->cached) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (flags != 0) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    ReleaseKeyReference(key);
    return TRUE;
}

}  // namespace
}  // namespace korvane::crypt

using namespace korvane::crypt;
using korvane::seam::Kind;
using korvane::seam::Outcome;
namespace seam = korvane::seam;

extern "C" BOOL CryptAcquireContextA(HCRYPTPROV *phProv, LPCSTR szContainer, LPCSTR szProvider,
                                     DWORD dwProvType, DWORD dwFlags) {
    if (seam::Check("CryptAcquireContextA") != Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    // The output handle is written on success alone; each failure below leaves the caller's
    // variable as it was.
    if (!phProv) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the verify-only default context: no key containers here.
    if (szContainer || szProvider || (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES) ||
        dwFlags != CRYPT_VERIFYCONTEXT) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    auto *record = MakeRecord<ProviderRecord>();
    if (!record) {
        SetLastError(NTE_NO_MEMORY);
        return FALSE;
    }
    record->type = dwProvType;
    seam::Acquired(Kind::Provider);
    *phProv = reinterpret_cast<HCRYPTPROV>(record);
    return TRUE;
}

extern "C" BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    // The outcome is ignored here, unlike in the calls that create or use something: a release
    // goes ahead whatever the seam answers.
    seam::Check("CryptReleaseContext");
    auto *record = FromHandle<ProviderRecord>(hProv, Tag::Provider);
    // Handles from CryptAcquireCertificatePrivateKey are released through this same call, so one
    // that is not a provider is tried as a key before it is refused.
    if (!record) return ReleaseKeyHandle(hProv, dwFlags);
    if (dwFlags != 0) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    DestroyRecord(record);
    seam::Released(Kind::Provider);
    return TRUE;
}

extern "C" BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, ULONG_PTR hKey, DWORD dwFlags,
                                HCRYPTHASH *phHash) {
    if (seam::Check("CryptCreateHash") != Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    const auto *provider = FromHandle<ProviderRecord>(hProv, Tag::Provider);
    if (!provider || !phHash) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The digest depends on the provider's type, so the handle has to be resolved first. EVP_MD
    // objects from these getters are shared constants and need no release.
    const EVP_MD *md = DigestFor(Algid, provider->type);
    if (!md || hKey != 0 || dwFlags != 0) {
        SetLastError(NTE_BAD_ALGID);
        return FALSE;
    }
    auto *record = MakeRecord<HashRecord>();
    if (!record) {
        SetLastError(NTE_NO_MEMORY);
        return FALSE;
    }
    record->ctx = EVP_MD_CTX_new();
    if (!record->ctx || EVP_DigestInit_ex(record->ctx, md, nullptr) != 1) {
        // EVP_MD_CTX_free accepts null, so one path serves both a failed allocation and a failed
        // initialisation. Kind::Hash has not been counted as acquired yet, so Released must not be
        // called here.
        EVP_MD_CTX_free(record->ctx);
        DestroyRecord(record);
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    seam::Acquired(Kind::Hash);
    *phHash = reinterpret_cast<HCRYPTHASH>(record);
    return TRUE;
}

extern "C" BOOL CryptHashData(HCRYPTHASH hHash, const BYTE *pbData, DWORD dwDataLen, DWORD dwFlags) {
    if (seam::Check("CryptHashData", dwDataLen) != Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    auto *record = FromHandle<HashRecord>(hHash, Tag::Hash);
    // A null pointer is accepted when the length is zero.
    if (!record || (dwDataLen && !pbData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwFlags != 0) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    if (record->finished) {  // the value has been read: the hash is closed
        SetLastError(NTE_BAD_HASH);
        return FALSE;
    }
    // Empty input succeeds without touching the digest, but only after the checks above: on a
    // closed hash even zero bytes give NTE_BAD_HASH.
    if (dwDataLen == 0) return TRUE;
    if (EVP_DigestUpdate(record->ctx, pbData, dwDataLen) != 1) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                                  DWORD dwFlags) {
    if (seam::Check("CryptGetHashParam") != Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    auto *record = FromHandle<HashRecord>(hHash, Tag::Hash);
    if (!record || !pdwDataLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwFlags != 0) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    // The size is itself a DWORD: for SHA-256 the value written is 32 while *pdwDataLen becomes 4.
    // Asking for it does not close the hash.
    if (dwParam == HP_HASHSIZE) {
        DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(record->ctx));
        if (!pbData) {
            *pdwDataLen = sizeof size;
            return TRUE;
        }
        if (*pdwDataLen < sizeof size) {
            *pdwDataLen = sizeof size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        std::memcpy(pbData, &size, sizeof size);
        *pdwDataLen = sizeof size;
        return TRUE;
    }
    if (dwParam != HP_HASHVAL) {
        SetLastError(NTE_BAD_TYPE);
        return FALSE;
    }
    // The size comes from the context rather than digestLength, which is still 0 until Finish
    // runs. A length query or a short buffer therefore returns before Finish, and the caller can
    // go on adding data.
    DWORD needed = static_cast<DWORD>(EVP_MD_CTX_get_size(record->ctx));
    if (!pbData) {
        *pdwDataLen = needed;
        return TRUE;
    }
    if (*pdwDataLen < needed) {
        *pdwDataLen = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // From here the hash is closed, and CryptHashData will refuse it. With SHA-1, a buffer of 20
    // bytes or more gets here and *pdwDataLen ends as 20.
    if (!Finish(*record)) {
        SetLastError(NTE_FAIL);
        return FALSE;
    }
    std::memcpy(pbData, record->digest, record->digestLength);
    *pdwDataLen = record->digestLength;
    return TRUE;
}

extern "C" BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    seam::Check("CryptDestroyHash");
    auto *record = FromHandle<HashRecord>(hHash, Tag::Hash);
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The context goes first: DestroyRecord frees the record alone, and the pointer to ctx would
    // be lost with it.
    EVP_MD_CTX_free(record->ctx);
    DestroyRecord(record);
    seam::Released(Kind::Hash);
    return TRUE;
}
