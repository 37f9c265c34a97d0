// PKCS#12 import: a store of the file's certificates, the one that matches
// the private key carrying that key. The password lives only in a buffer that
// is wiped before the import returns.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <memory>
#include <optional>
#include <vector>

#include "cert_context.h"
#include "keys.h"
#include "seam.h"
#include "store.h"

namespace korvane::crypt {
namespace {

// The password as UTF-8, as OpenSSL expects it, wiped when it goes.
class PasswordText {
public:
    explicit PasswordText(LPCWSTR password) {
        std::size_t units = 0;
        while (password && password[units]) ++units;
        text_.resize(units * 3 + 1, '\0');  // room enough: never reallocated
        std::size_t out = 0;
        for (std::size_t i = 0; i < units; ++i) {
            char32_t c = password[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && password[i + 1] >= 0xDC00 &&
                password[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (password[i + 1] - 0xDC00);
                ++i;
            }
            out += Encode(c, &text_[out]);
        }
        text_[out] = '\0';
    }
    ~PasswordText() { OPENSSL_cleanse(text_.data(), text_.size()); }
    PasswordText(const PasswordText &) = delete;
    PasswordText &operator=(const PasswordText &) = delete;
    const char *c_str() const { return text_.data(); }
    bool empty() const { return text_[0] == '\0'; }

private:
    static std::size_t Encode(char32_t c, char *at) {
        auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
        if (c < 0x80) {
            at[0] = byte(c);
            return 1;
        }
        if (c < 0x800) {
            at[0] = byte(0xC0 | (c >> 6));
            at[1] = byte(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            at[0] = byte(0xE0 | (c >> 12));
            at[1] = byte(0x80 | ((c >> 6) & 0x3F));
            at[2] = byte(0x80 | (c & 0x3F));
            return 3;
        }
        // A surrogate pair (two units) becomes four bytes: within the room of six.
        at[0] = byte(0xF0 | (c >> 18));
        at[1] = byte(0x80 | ((c >> 12) & 0x3F));
        at[2] = byte(0x80 | ((c >> 6) & 0x3F));
        at[3] = byte(0x80 | (c & 0x3F));
        return 4;
    }
    std::vector<char> text_;
};

// The library context PKCS#12 files are opened in: the default provider and
// the legacy one (RC2, RC4, DES), which older files are sealed with. It is
// the layer's own, so the host's default context stays as the host set it.
// Keys taken from a file keep it alive to the end of the process.
class Pkcs12Context {
public:
    static OSSL_LIB_CTX *Get() {
        static Pkcs12Context context;
        return context.ctx_;
    }

private:
    Pkcs12Context() : ctx_(OSSL_LIB_CTX_new()) {
        if (!ctx_) return;
        defaultProvider_ = OSSL_PROVIDER_load(ctx_, "default");
        legacyProvider_ = OSSL_PROVIDER_load(ctx_, "legacy");  // absent: legacy files cannot be opened
        ERR_clear_error();
    }
    ~Pkcs12Context() {
        if (legacyProvider_) OSSL_PROVIDER_unload(legacyProvider_);
        if (defaultProvider_) OSSL_PROVIDER_unload(defaultProvider_);
        OSSL_LIB_CTX_free(ctx_);
    }
    OSSL_LIB_CTX *ctx_;
    OSSL_PROVIDER *defaultProvider_ = nullptr;
    OSSL_PROVIDER *legacyProvider_ = nullptr;
};

struct Pkcs12Free {
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
};
using Pkcs12 = std::unique_ptr<PKCS12, Pkcs12Free>;

// The file decoded into an object bound to the layer's context, so that its
// MAC and its bags are opened with that context's algorithms.
Pkcs12 DecodePkcs12(const CRYPT_DATA_BLOB &blob) {
    PKCS12 *p12 = PKCS12_init_ex(NID_pkcs7_data, Pkcs12Context::Get(), nullptr);
    if (!p12) return nullptr;
    const unsigned char *p = blob.pbData;
    if (!d2i_PKCS12(&p12, &p, static_cast<long>(blob.cbData))) return nullptr;  // d2i freed it
    return Pkcs12(p12);
}

// An error that says an algorithm cannot be had here, as opposed to a
// password that does not open what it should.
bool AlgorithmUnavailable(unsigned long error) {
    const int reason = ERR_GET_REASON(error);
    if (reason == ERR_R_UNSUPPORTED || reason == ERR_R_FETCH_FAILED) return true;
    switch (ERR_GET_LIB(error)) {
        case ERR_LIB_EVP:
            return reason == EVP_R_UNSUPPORTED_CIPHER || reason == EVP_R_UNKNOWN_CIPHER ||
                   reason == EVP_R_UNSUPPORTED_ALGORITHM || reason == EVP_R_UNKNOWN_PBE_ALGORITHM ||
                   reason == EVP_R_UNSUPPORTED_KEYLENGTH;
        case ERR_LIB_PKCS12:
            return reason == PKCS12_R_UNKNOWN_DIGEST_ALGORITHM;
        default:
            return false;
    }
}

// Why a MAC or the bags could not be opened: a cipher, key derivation or
// digest this build cannot have (NTE_BAD_ALGID), or else the password.
// Empties OpenSSL's error queue.
DWORD OpeningFailure() {
    DWORD error = ERROR_INVALID_PASSWORD;
    for (unsigned long e; (e = ERR_get_error()) != 0;)
        if (AlgorithmUnavailable(e)) error = NTE_BAD_ALGID;
    return error;
}

struct Pkcs12Parts {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *others = nullptr;
    ~Pkcs12Parts() {
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(others, X509_free);
    }
};

// The password that opens the file's MAC, nothing when it does not open: an
// empty one may have been written either as no password or as an empty one.
std::optional<const char *> MacPassword(PKCS12 *p12, const PasswordText &password) {
    if (!PKCS12_mac_present(p12)) return password.c_str();
    if (PKCS12_verify_mac(p12, password.c_str(), -1) == 1) return password.c_str();
    if (password.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1) return nullptr;
    return std::nullopt;
}

HCERTSTORE StoreOf(Pkcs12Parts &parts) {
    std::vector<PCCERT_CONTEXT> certificates;
    auto fail = [&certificates](DWORD error) -> HCERTSTORE {
        for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
        SetLastError(error);
        return nullptr;
    };
    try {
        if (parts.cert) {
            PCCERT_CONTEXT signer = MakeCertContext(parts.cert);
            if (!signer) return fail(GetLastError());
            certificates.push_back(signer);
            if (parts.key && !BindSoftwareKey(signer, parts.key)) return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        for (int i = 0; i < sk_X509_num(parts.others); ++i) {
            PCCERT_CONTEXT other = MakeCertContext(sk_X509_value(parts.others, i));
            if (!other) return fail(GetLastError());
            certificates.push_back(other);
        }
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return PublishStore(std::move(certificates));
}

}  // namespace
}  // namespace korvane::crypt

using namespace korvane::crypt;
namespace seam = korvane::seam;

// Whether the bytes decode as a PKCS#12 file (the password is not needed).
extern "C" BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB *pPFX) {
    if (!pPFX || (!pPFX->pbData && pPFX->cbData)) return FALSE;
    const Pkcs12 decoded = DecodePkcs12(*pPFX);
    ERR_clear_error();
    return decoded ? TRUE : FALSE;
}

extern "C" HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword, DWORD dwFlags) {
    PasswordText password(szPassword);
    if (seam::Check("PFXImportCertStore", dwFlags) != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!pPFX || !pPFX->pbData || pPFX->cbData == 0 || (dwFlags & ~(PKCS12_NO_PERSIST_KEY | CRYPT_EXPORTABLE))) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    Pkcs12 p12 = DecodePkcs12(*pPFX);
    if (!p12) {
        ERR_clear_error();
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    ERR_clear_error();
    const std::optional<const char *> opening = MacPassword(p12.get(), password);
    if (!opening) {
        // A MAC that cannot be computed at all is no wrong password.
        SetLastError(OpeningFailure());
        return nullptr;
    }
    ERR_clear_error();
    Pkcs12Parts parts;
    const bool parsed = PKCS12_parse(p12.get(), *opening, &parts.key, &parts.cert, &parts.others) == 1;
    p12.reset();
    if (!parsed) {
        // The MAC opened: the bags are sealed with a cipher this build lacks,
        // under another password, or broken.
        SetLastError(OpeningFailure());
        return nullptr;
    }
    return StoreOf(parts);
}
