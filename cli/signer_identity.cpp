#include "signer_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "secrets.h"

namespace korvane::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char *kTestIdentityName = "korvane-test-identity.p12";

// UTF-8 to UTF-16 for the platform's password argument.
std::u16string Utf16(const std::string &text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC0) n = 2, cp = c & 0x1F;
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

void WipeUtf16(std::u16string &text) {
    volatile char16_t *p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

// The password setting kept beside the test identity.
std::optional<Secret> TestIdentityPassword(const std::string &identityPath) {
    std::ifstream in(identityPath + ".password");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return Secret(std::move(line));
}

}  // namespace

std::string TestIdentityPath(const std::string &programPath) {
    if (const char *configured = std::getenv("KORVANE_TEST_IDENTITY")) return configured;
    std::error_code ignored;
    fs::path program = fs::canonical(fs::path(programPath), ignored);
    if (program.empty()) program = fs::path(programPath);
    const fs::path dir = program.parent_path();
    for (const fs::path &candidate : {dir / kTestIdentityName, dir / ".." / "share" / "korvane" / kTestIdentityName})
        if (fs::exists(candidate)) return candidate.string();
    return (dir / kTestIdentityName).string();
}

SignerIdentity::~SignerIdentity() {
    if (cert_) CertFreeCertificateContext(cert_);
    if (store_) CertCloseStore(store_, 0);
}

SignerIdentity::SignerIdentity(SignerIdentity &&other) noexcept
    : store_(other.store_), cert_(other.cert_), testIdentity_(other.testIdentity_) {
    other.store_ = nullptr;
    other.cert_ = nullptr;
}

namespace {

// The token certificate whose subject holds the text, or the first one.
PCCERT_CONTEXT FindTokenCertificate(HCERTSTORE store, const std::string &subject) {
    if (subject.empty()) return CertEnumCertificatesInStore(store, nullptr);
    return CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                      subject.c_str(), nullptr);
}

}  // namespace

std::optional<SignerIdentity> SignerIdentity::Load(const IdentityChoice &choice, const std::string &programPath) {
    SignerIdentity identity;
    if (choice.token) {
        identity.store_ = CertOpenSystemStoreA(0, "MY");
        if (!identity.store_) {
            std::fprintf(stderr, "korvane: no token store (0x%08X); KORVANE_PKCS11_MODULE names a token's module\n",
                         GetLastError());
            return std::nullopt;
        }
        identity.cert_ = FindTokenCertificate(identity.store_, choice.subject);
        if (!identity.cert_) {
            std::fprintf(stderr, "korvane: no certificate with a key on a token%s%s\n",
                         choice.subject.empty() ? "" : " whose subject holds ", choice.subject.c_str());
            return std::nullopt;
        }
        return identity;
    }
    std::string path = choice.pfx;
    std::optional<Secret> password;
    if (path.empty()) {
        path = TestIdentityPath(programPath);
        identity.testIdentity_ = true;
        std::fprintf(stderr,
                     "korvane: warning: signing with the test identity %s; it is for trying the tool "
                     "out, not for production use\n",
                     path.c_str());
        password = TestIdentityPassword(path);
    } else {
        password = ReadSecret(choice.passwordFile, "KORVANE_PASSWORD", "PKCS#12 password: ");
    }
    if (!password) {
        std::fprintf(stderr, "korvane: no password for %s (use --password-file, KORVANE_PASSWORD or a terminal)\n",
                     path.c_str());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "korvane: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    std::u16string wide = Utf16(password->text());
    password->Wipe();
    identity.store_ = PFXImportCertStore(&blob, wide.c_str(), PKCS12_NO_PERSIST_KEY);
    WipeUtf16(wide);
    if (!identity.store_) {
        std::fprintf(stderr, "korvane: cannot import %s: the password is wrong or the file is no PKCS#12 file (0x%08X)\n",
                     path.c_str(), GetLastError());
        return std::nullopt;
    }
    identity.cert_ = CertEnumCertificatesInStore(identity.store_, nullptr);
    if (!identity.cert_) {
        std::fprintf(stderr, "korvane: %s holds no certificate\n", path.c_str());
        return std::nullopt;
    }
    return identity;
}

}  // namespace korvane::cli
