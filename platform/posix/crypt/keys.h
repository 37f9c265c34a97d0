// Private-key handles. A key handle (HCRYPTPROV) is the address of a
// KeyRecord. The record is reference-counted: the handle's owner holds one
// reference and a message that signs with the key holds another until it is
// closed, so releasing the handle early never leaves the message a dangling key.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cert_context.h"
#include "handle_records.h"
#include "korvane_platform.h"

namespace korvane::crypt {

// A signature over a digest other than PKCS#1 v1.5 over a DigestInfo.
struct HashSignature {
    enum class Kind { Pss, Ecdsa } kind;
    const EVP_MD *md;     // the digest's algorithm (and, for PSS, the mask's)
    int saltLength = 0;   // PSS only
};

struct KeyRecord {
    Tag tag = Tag::Key;
    std::atomic<long> references{1};
    bool cached = false;  // kept with a certificate context, not the caller's to release

    KeyRecord();
    virtual ~KeyRecord();
    KeyRecord(const KeyRecord &) = delete;
    KeyRecord &operator=(const KeyRecord &) = delete;

    virtual DWORD KeySpec() const = 0;
    // PKCS#1 v1.5 signature over an encoded DigestInfo; false (and the last
    // error set) when the key cannot sign.
    virtual bool SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) = 0;
    // An RSA-PSS or ECDSA (DER Ecdsa-Sig-Value) signature over the digest;
    // false (last error NTE_BAD_KEY for a key of another type, NTE_BAD_ALGID
    // for a key that cannot make one) otherwise.
    virtual bool SignHash(const HashSignature &how, const BYTE *digest, std::size_t size,
                          std::vector<BYTE> &signature);
    // The PIN that unlocks the key; false, last error untouched, for a key that has none.
    virtual bool SetPin(const char *pin) = 0;
    // The key's public part as a DER SubjectPublicKeyInfo; empty when unknown.
    virtual std::vector<BYTE> PublicKeyDer() const = 0;
};

KeyRecord *KeyRecordOf(HCRYPTPROV handle);
KeyRecord *AddKeyReference(KeyRecord *key);
void ReleaseKeyReference(KeyRecord *key) noexcept;

// A key held in memory as an OpenSSL key (from a PKCS#12 file).
class SoftwareKey final : public KeyRecord {
public:
    explicit SoftwareKey(EVP_PKEY *key);  // takes a reference of its own
    ~SoftwareKey() override;
    DWORD KeySpec() const override;
    bool SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) override;
    bool SignHash(const HashSignature &how, const BYTE *digest, std::size_t size,
                  std::vector<BYTE> &signature) override;
    bool SetPin(const char *pin) override;
    std::vector<BYTE> PublicKeyDer() const override;

private:
    EVP_PKEY *key_;
};

// What a certificate context knows of its private key: how to make a key
// handle for it, and the handle cached under CRYPT_ACQUIRE_CACHE_FLAG, which
// lives as long as the context.
class KeyBinding : public CertAttachment {
public:
    ~KeyBinding() override;
    // A new key handle with one reference for the caller; null, with the
    // last error set, when it cannot be made.
    virtual KeyRecord *NewKey() = 0;
    // The cached handle, made on first use; null when it cannot be made.
    KeyRecord *CachedKey();

private:
    std::mutex lock_;
    KeyRecord *cached_ = nullptr;
};

class SoftwareKeyBinding final : public KeyBinding {
public:
    explicit SoftwareKeyBinding(EVP_PKEY *key);  // takes a reference of its own
    ~SoftwareKeyBinding() override;
    KeyRecord *NewKey() override;

private:
    EVP_PKEY *key_;
};

// Gives the context a key; false when out of memory.
bool BindSoftwareKey(PCCERT_CONTEXT context, EVP_PKEY *key);

}  // namespace korvane::crypt
