// Private keys on PKCS#11 tokens. A key handle is a session on the token,
// opened without a login; the signature PIN logs the token in, and the key
// signs on the token.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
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
    std::vector<BYTE> publicKeyDer;  // the certificate's SubjectPublicKeyInfo, which the key pairs with by CKA_ID
};

// The PIN a thread handed over, kept (and wiped when it goes) until that
// thread's next signature; empty when the PIN was refused.
class HandedPin {
public:
    explicit HandedPin(const char *pin);
    ~HandedPin();
    HandedPin(const HandedPin &) = delete;
    HandedPin &operator=(const HandedPin &) = delete;
    bool refused() const { return text_.empty(); }
    CK_UTF8CHAR *data() { return text_.data(); }
    CK_ULONG size() const { return text_.size(); }

private:
    std::vector<CK_UTF8CHAR> text_;
};

// The token's login is shared by every thread that signs with the key, so a
// PIN is bound to the thread that handed it over: its next signature is made
// under a login with that PIN, taken again if another thread's PIN has
// changed the login since. A refused PIN fails that thread's signature and
// no other.
class TokenKey final : public KeyRecord {
public:
    TokenKey(std::unique_ptr<Session> session, const TokenKeyPlace &place);
    ~TokenKey() override;
    DWORD KeySpec() const override;
    bool SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) override;
    bool SetPin(const char *pin) override;
    std::vector<BYTE> PublicKeyDer() const override { return place_.publicKeyDer; }

private:
    // Under the module's lock: logs in with the PIN, logging out first.
    CK_RV LogIn(HandedPin &pin);
    // Under the module's lock: the calling thread's PIN in force for its signature.
    bool TakeHandedPin();

    std::unique_ptr<Session> session_;
    TokenKeyPlace place_;
    std::map<std::thread::id, HandedPin> handed_;
    std::thread::id loginOwner_;  // whose PIN the login was made with; none when logged out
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
