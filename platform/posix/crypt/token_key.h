// Private keys on PKCS#11 tokens. A key handle is a session on the token,
// opened without a login; the signature PIN logs the token in, and the key
// signs on the token.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keys.h"
#include "pkcs11_module.h"

namespace korvane::crypt {

// Where a certificate's key is: the token (by slot and serial number) and the
// CKA_ID that the certificate and the key share.
struct TokenKeyPlace {
    CK_SLOT_ID slot = 0;
    std::string tokenSerial;
    std::vector<CK_BYTE> keyId;
    bool rsa = true;
    bool loginRequired = true;
};

class TokenKey final : public KeyRecord {
public:
    TokenKey(std::unique_ptr<Session> session, const TokenKeyPlace &place);
    ~TokenKey() override;
    DWORD KeySpec() const override;
    bool SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) override;
    bool SetPin(const char *pin) override;

private:
    std::unique_ptr<Session> session_;
    TokenKeyPlace place_;
};

class TokenKeyBinding final : public KeyBinding {
public:
    TokenKeyBinding(ModuleLease module, TokenKeyPlace place);
    // A new session on the token; null, with SCARD_E_NO_SMARTCARD, when the
    // token is no longer there.
    KeyRecord *NewKey() override;

private:
    ModuleLease module_;
    TokenKeyPlace place_;
};

// Gives the context the key at `place`; false when out of memory.
bool BindTokenKey(PCCERT_CONTEXT context, const ModuleLease &module, TokenKeyPlace place);

// The serial number in a token's information, as the token reports it.
std::string TokenSerial(const CK_TOKEN_INFO &info);

}  // namespace korvane::crypt
