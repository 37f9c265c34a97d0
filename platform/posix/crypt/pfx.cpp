// PKCS#12 import: a store of the file's certificates, the one that matches
// the private key carrying that key. The password lives only in a buffer that
// is wiped before the import returns.
#include <openssl/crypto.h>
#include <openssl/pkcs12.h>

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
    const unsigned char *p = pPFX->pbData;
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pPFX->cbData));
    if (!p12) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    const std::optional<const char *> opening = MacPassword(p12, password);
    if (!opening) {
        PKCS12_free(p12);
        SetLastError(ERROR_INVALID_PASSWORD);
        return nullptr;
    }
    Pkcs12Parts parts;
    const bool parsed = PKCS12_parse(p12, *opening, &parts.key, &parts.cert, &parts.others) == 1;
    PKCS12_free(p12);
    if (!parsed) {
        // The MAC opened, so the bags themselves are sealed under another password or broken.
        SetLastError(ERROR_INVALID_PASSWORD);
        return nullptr;
    }
    return StoreOf(parts);
}
