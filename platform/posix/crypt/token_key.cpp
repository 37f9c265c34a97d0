// Private keys on PKCS#11 tokens: see token_key.h.
#include "token_key.h"

#include <openssl/crypto.h>

#include <utility>

#include "cert_context.h"
#include "seam.h"

namespace korvane::crypt {
HandedPin::HandedPin(const char *pin) {
    // Null leaves the text empty, which marks a refused PIN. The terminating zero is not stored,
    // since C_Login takes a length.
    if (pin) text_.assign(pin, pin + std::char_traits<char>::length(pin));
}

// A plain memset could be optimised away here, as the memory is about to be freed.
HandedPin::~HandedPin() { OPENSSL_cleanse(text_.data(), text_.size()); }

std::string TokenSerial(const CK_TOKEN_INFO &info) {
    // The field has a fixed width, padded with blanks and not zero-terminated, so its size sets
    // the length. The padding stays in the result.
    return std::string(reinterpret_cast<const char *>(info.serialNumber), sizeof info.serialNumber);
}

TokenKey::TokenKey(std::unique_ptr<Session> session, const TokenKeyPlace &place)
    : session_(std::move(session)), place_(place) {}

TokenKey::~TokenKey() {
    // The lease in the session outlives the lock: it may unload the module.
    std::lock_guard<std::mutex> guard(session_->Module().Operations());
    session_->Close();
}

DWORD TokenKey::KeySpec() const { return place_.rsa ? AT_KEYEXCHANGE : AT_SIGNATURE; }

bool TokenKey::SetPin(const char *pin) {
    if (!place_.loginRequired) return false;
    std::lock_guard<std::mutex> guard(session_->Module().Operations());
    const std::thread::id me = std::this_thread::get_id();
    // try_emplace keeps an existing entry, so this thread's earlier PIN has to go first.
    handed_.erase(me);
    HandedPin &handed = handed_.try_emplace(me, pin).first->second;
    // Never spend one of the token's tries on nothing, nor end another
    // thread's login for it.
    if (handed.refused()) {
        // The empty entry stays in the map, so this thread's next signature fails as well.
        SetLastError(SCARD_W_WRONG_CHV);
        return false;
    }
    // Every PIN handed over is checked by the token, not taken on the
    // strength of an earlier login.
    const CK_RV rv = LogIn(handed);
    if (rv != CKR_OK) {
        handed_.erase(me);
        handed_.try_emplace(me, nullptr);  // this thread's next signature fails
        SetLastError(TokenError(rv));
        return false;
    }
    return true;
}

CK_RV TokenKey::LogIn(HandedPin &pin) {
    CK_FUNCTION_LIST &api = session_->Module().Api();
    if (session_->LoggedIn()) api.C_Logout(session_->get());
    // Cleared before the new login can fail, so a failed one leaves no owner behind.
    loginOwner_ = {};
    if (seam::Check("C_Login") != seam::Outcome::Proceed) return CKR_DEVICE_ERROR;
    const CK_RV rv = api.C_Login(session_->get(), CKU_USER, pin.data(), pin.size());
    if (rv == CKR_OK) loginOwner_ = std::this_thread::get_id();
    return rv;
}

bool TokenKey::TakeHandedPin() {
    const auto mine = handed_.find(std::this_thread::get_id());
    if (mine == handed_.end()) return true;  // no PIN of its own: the login as it is
    CK_RV rv = mine->second.refused() ? CKR_PIN_INCORRECT : CKR_OK;
    // If thread A hands over its PIN and then B does, the owner is B; A's signature finds the
    // mismatch and logs in again with A's PIN. Without B in between, A's login is used as it
    // stands.
    if (rv == CKR_OK && (loginOwner_ != mine->first || !session_->LoggedIn())) rv = LogIn(mine->second);
    handed_.erase(mine);  // the PIN is wiped once it has served
    if (rv != CKR_OK) SetLastError(TokenError(rv));
    return rv == CKR_OK;
}

bool TokenKey::SignDigestInfo(const BYTE *digestInfo, std::size_t size, std::vector<BYTE> &signature) {
    if (!place_.rsa) {
        SetLastError(NTE_BAD_KEY);
        return false;
    }
    // Held from the PIN check to the end of signing, so another thread's login cannot slip in
    // between.
    std::lock_guard<std::mutex> guard(session_->Module().Operations());
    if (!TakeHandedPin()) return false;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<CK_BYTE> keyId = place_.keyId;
    const std::vector<CK_OBJECT_HANDLE> keys =
        session_->Find({AttributeOf(CKA_CLASS, keyClass), AttributeOf(CKA_ID, keyId)});
    if (keys.empty()) {  // a token hides its private keys until it is logged in
        SetLastError(session_->LoggedIn() ? NTE_BAD_KEYSET : SCARD_W_CARD_NOT_AUTHENTICATED);
        return false;
    }
    if (seam::Check("C_Sign", size) != seam::Outcome::Proceed) {
        SetLastError(NTE_FAIL);
        return false;
    }
    CK_FUNCTION_LIST &api = session_->Module().Api();
    // This mechanism adds the PKCS#1 v1.5 padding but no hash identifier, so the input must
    // already be a complete DigestInfo.
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> input(digestInfo, digestInfo + size);
    CK_ULONG length = 0;
    CK_RV rv = api.C_SignInit(session_->get(), &mechanism, keys.front());
    // With a null buffer C_Sign only reports the length and keeps the operation active: 256 for a
    // 2048-bit key. The second call then signs.
    if (rv == CKR_OK) rv = api.C_Sign(session_->get(), input.data(), input.size(), nullptr, &length);
    if (rv == CKR_OK) {
        signature.resize(length);
        rv = api.C_Sign(session_->get(), input.data(), input.size(), signature.data(), &length);
        signature.resize(length);
    }
    if (rv != CKR_OK) {
        SetLastError(TokenError(rv));
        return false;
    }
    return true;
}

TokenKeyBinding::TokenKeyBinding(ModuleLease module, TokenKeyPlace place)
    : module_(std::move(module)), place_(std::move(place)) {}

KeyRecord *TokenKeyBinding::NewKey() {
    std::lock_guard<std::mutex> guard(module_.Operations());
    CK_TOKEN_INFO info{};
    // A token that cannot tell who it is, or is another one, is not ours any more.
    CK_RV rv = module_.Api().C_GetTokenInfo(place_.slot, &info);
    // The slot may hold another token by now, so the serial number decides, not the slot alone.
    if (rv != CKR_OK || TokenSerial(info) != place_.tokenSerial) rv = CKR_TOKEN_NOT_PRESENT;
    std::unique_ptr<Session> session;
    if (rv == CKR_OK) {
        try {
            session = std::make_unique<Session>(module_, place_.slot);
            rv = session->OpenResult();
        } catch (const std::bad_alloc &) {
            rv = CKR_HOST_MEMORY;
        }
    }
    if (rv != CKR_OK) {
        SetLastError(TokenError(rv));
        return nullptr;
    }
    KeyRecord *key = MakeRecord<TokenKey>(std::move(session), place_);
    if (!key) SetLastError(NTE_NO_MEMORY);
    return key;
}

bool BindTokenKey(PCCERT_CONTEXT context, const ModuleLease &module, TokenKeyPlace place) {
    CertRecord *record = CertRecordOf(context);
    if (!record) return false;
    place.rsa = EVP_PKEY_get_base_id(X509_get0_pubkey(record->x509)) == EVP_PKEY_RSA;
    unsigned char *der = nullptr;
    const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(record->x509), &der);
    const std::unique_ptr<unsigned char, void (*)(unsigned char *)> held(der, [](unsigned char *p) { OPENSSL_free(p); });
    try {
        if (n > 0) place.publicKeyDer.assign(der, der + n);
        record->attachment = std::make_unique<TokenKeyBinding>(module, std::move(place));
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace korvane::crypt
