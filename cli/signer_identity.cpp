// The certificate a command signs with: see signer_identity.h.
#include "signer_identity.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cades_signature.h"
#include "certificate_report.h"
#include "hex.h"
#include "input_file.h"
#include "os.h"
#include "output.h"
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
        // The lead byte gives the sequence's length and its first bits. C3 A9 starts with n = 2
        // and cp = 3, and the next byte makes it 0xE9.
        if (c >= 0xF0) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC0) n = 2, cp = c & 0x1F;
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, which gives 0xD83D
            // and 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

using util::Hex32;

void WipeUtf16(std::u16string &text) {
    // volatile keeps the compiler from dropping the zero writes, which nothing reads afterwards.
    volatile char16_t *p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

std::string TestIdentityPath() {
    if (const char *configured = std::getenv("KORVANE_TEST_IDENTITY")) {
        std::error_code ignored;
        // A set variable is final: if the file it names does not exist, this throws rather than
        // fall back to the installed identity. The error_code overload makes a failed lookup count
        // as not found instead of throwing its own exception.
        if (fs::exists(configured, ignored)) return configured;
        throw Failure(FailureKind::kIdentity, "the test identity",
                      std::string("not found (KORVANE_TEST_IDENTITY names ") + configured + ")",
                      "unset KORVANE_TEST_IDENTITY to use the installed one, or sign with --pfx");
    }
    const fs::path program = os::ExecutablePath();
    const fs::path dir = program.parent_path();
    std::vector<fs::path> candidates = {dir / kTestIdentityName, dir / KORVANE_DATA_FROM_BIN / kTestIdentityName};
    std::string looked;
    for (const fs::path &candidate : candidates) {
        std::error_code ignored;
        if (fs::exists(candidate, ignored)) return candidate.lexically_normal().string();
        looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
    }
    throw Failure(FailureKind::kIdentity, "the test identity", "not found (looked for " + looked + ")",
                  "build the tool (it makes the test identity), set KORVANE_TEST_IDENTITY, or sign with --pfx");
}

SignerIdentity::~SignerIdentity() {
    // The certificate was taken from the store, so it is released first. Both pointers are null in
    // a moved-from object, which then frees nothing.
    if (cert_) CertFreeCertificateContext(cert_);
    if (store_) CertCloseStore(store_, 0);
}

SignerIdentity::SignerIdentity(SignerIdentity &&other) noexcept
    : store_(other.store_), cert_(other.cert_), testIdentity_(other.testIdentity_) {
    other.store_ = nullptr;
    other.cert_ = nullptr;
}

namespace {

// What the certificate's private key is to it: none that can be reached,
// another key, or its own (the key's public part is the certificate's
// public key). A store may offer a key with more than one certificate
// (Wine's PKCS#12 import offers it with the file's CA certificates too), so
// the key's own public part decides, not the order.
enum class KeyMatch { kNoKey, kOtherKey, kSame };
KeyMatch KeyOf(PCCERT_CONTEXT cert) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // EC and RSA-PSS keys are held by the newer key providers only.
    const DWORD flags =
        CRYPT_ACQUIRE_CACHE_FLAG | (profiles::IsPlainRsaKey(cert) ? 0 : CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG);
    if (!CryptAcquireCertificatePrivateKey(cert, flags, nullptr, &key, &keySpec, &callerFree)) return KeyMatch::kNoKey;
    DWORD size = 0;
    std::vector<BYTE> block;
    bool same = CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, nullptr, &size) && size > 0;
    if (same) {
        block.resize(size);
        auto *info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(block.data());
        same = CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, info, &size) &&
               CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &cert->pCertInfo->SubjectPublicKeyInfo);
    }
    if (callerFree) CryptReleaseContext(key, 0);
    return same ? KeyMatch::kSame : KeyMatch::kOtherKey;
}

// A certificate authority's: keyCertSign among its key usages, or cA set in
// its basic constraints.
bool IsAuthority(PCCERT_CONTEXT cert) {
    BYTE usage[2] = {0, 0};
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, cert->pCertInfo, usage, sizeof usage) &&
        (usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE))
        return true;
    const CERT_INFO &info = *cert->pCertInfo;
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION &extension = info.rgExtension[i];
        // SEQUENCE { cA BOOLEAN (DER: 01 01 FF) ... }; cA FALSE is left out.
        const CRYPT_OBJID_BLOB &value = extension.Value;
        if (extension.pszObjId && std::string(extension.pszObjId) == "2.5.29.19")
            return value.cbData >= 5 && value.pbData[0] == 0x30 && value.pbData[2] == 0x01 &&
                   value.pbData[3] == 0x01 && value.pbData[4] != 0x00;
    }
    return false;
}

// The signer among the store's certificates (those whose subject holds the
// text, when one is given): the first whose public key is its private key's,
// a CA certificate only when no other's matches. Null when none; `offered`
// counts the certificates looked at, `keyed` those with a key of any kind.
PCCERT_CONTEXT ChooseSigner(HCERTSTORE store, const std::string &subject, std::size_t &offered, std::size_t &keyed) {
    // The subject's text matches as CERT_FIND_SUBJECT_STR matches it.
    auto next = [&](PCCERT_CONTEXT previous) {
        return subject.empty() ? CertEnumCertificatesInStore(store, previous)
                               : CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                            CERT_FIND_SUBJECT_STR_A, subject.c_str(), previous);
    };
    PCCERT_CONTEXT authority = nullptr;
    offered = keyed = 0;
    for (PCCERT_CONTEXT at = next(nullptr); at; at = next(at)) {
        ++offered;
        const KeyMatch match = KeyOf(at);
        if (match != KeyMatch::kNoKey) ++keyed;
        if (match != KeyMatch::kSame) continue;
        if (!IsAuthority(at)) {
            if (authority) CertFreeCertificateContext(authority);
            return at;  // the enumeration's reference goes to the caller
        }
        if (!authority) authority = CertDuplicateCertificateContext(at);
    }
    return authority;
}

// A signer whose certificate is not valid now signs nothing by default: a
// verifier would find the signature intact but its certificate failed.
void RequireValidNow(PCCERT_CONTEXT cert, const std::string &source) {
    const CERT_INFO &info = *cert->pCertInfo;
    const LONG validity = CertVerifyTimeValidity(nullptr, cert->pCertInfo);
    if (validity == 0) return;
    char name[512] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    const std::string why = validity < 0 ? "is not valid before " + UtcText(info.NotBefore)
                                         : "expired on " + UtcText(info.NotAfter);
    throw Failure(FailureKind::kIdentity, source, std::string("the signer's certificate \"") + name + "\" " + why,
                  "nothing was signed; use a valid certificate, or --allow-invalid-signer to sign anyway "
                  "(verifiers will report the certificate as not valid)");
}

}  // namespace

SignerIdentity SignerIdentity::Load(const IdentityChoice &choice) {
    SignerIdentity identity = Open(choice);
    if (!choice.allowInvalid)
        RequireValidNow(identity.cert(), choice.token ? "the token" : choice.testIdentity ? "the test identity" : choice.pfx);
    return identity;
}

SignerIdentity SignerIdentity::Open(const IdentityChoice &choice) {
    SignerIdentity identity;
    if (choice.token) {
        identity.store_ = CertOpenSystemStoreA(0, "MY");
        if (!identity.store_) {
            const char *module = std::getenv("KORVANE_PKCS11_MODULE");
            throw Failure(FailureKind::kToken, "the token store", "cannot be opened (" + Hex32(GetLastError()) + ")",
                          module ? "check that KORVANE_PKCS11_MODULE (" + std::string(module) +
                                       ") names the token's PKCS#11 module"
                                 : "set KORVANE_PKCS11_MODULE to the token's PKCS#11 module");
        }
        std::size_t offered = 0, keyed = 0;
        identity.cert_ = ChooseSigner(identity.store_, choice.subject, offered, keyed);
        if (!identity.cert_)
            throw Failure(FailureKind::kToken, "the token",
                          "holds no certificate with a key" +
                              (choice.subject.empty() ? std::string() : " whose subject holds \"" + choice.subject + "\""),
                          "check that the token is present and holds the certificate next to its key");
        return identity;
    }
    std::string path = choice.pfx;
    std::optional<Secret> password;
    if (choice.testIdentity) {
        path = TestIdentityPath();
        identity.testIdentity_ = true;
        password = ReadSecret({path + ".password", "--password-file", "KORVANE_TEST_IDENTITY_PASSWORD",
                               "the test identity's password", FailureKind::kIdentity});
    }
    const std::uint64_t size = RequireReadable(path, choice.testIdentity ? path : "--pfx " + path);
    if (size > (64u << 20))
        throw Failure(FailureKind::kIdentity, path, "is too large for a PKCS#12 file", "name the .p12 or .pfx file");
    if (!password)
        password = ReadSecret({choice.passwordFile, "--password-file", "KORVANE_PASSWORD", "the password of " + path,
                               FailureKind::kPassword});
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) throw Failure(FailureKind::kUnreadable, path, "cannot be read");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    std::u16string wide = Utf16(password->text());
    password->Wipe();
    identity.store_ = PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(wide.c_str()), PKCS12_NO_PERSIST_KEY);
    const DWORD reason = GetLastError();
    WipeUtf16(wide);
    if (!identity.store_) {
        if (reason == ERROR_INVALID_PASSWORD)
            throw Failure(FailureKind::kPassword, path, "the password is wrong",
                          "check the password file's first line, or KORVANE_PASSWORD");
        // Wine leaves no last error for a wrong password, nor for a file
        // whose key it cannot import.
        if (reason == 0 && PFXIsPFXBlob(&blob))
            throw Failure(FailureKind::kPassword, path, "the password is wrong",
                          "check the password file's first line, or KORVANE_PASSWORD (this platform gives no "
                          "reason: a file whose key it cannot import reads the same)");
        throw Failure(FailureKind::kIdentity, path,
                      "is not a PKCS#12 file that can be read" + (reason ? " (" + Hex32(reason) + ")" : std::string()),
                      "give the .p12 or .pfx file that holds the certificate and its key");
    }
    std::size_t offered = 0, keyed = 0;
    identity.cert_ = ChooseSigner(identity.store_, std::string(), offered, keyed);
    if (!identity.cert_ && offered == 0) throw Failure(FailureKind::kIdentity, path, "holds no certificate");
    if (!identity.cert_)
        throw Failure(FailureKind::kIdentity, path,
                      keyed == 0 ? "holds no private key for its certificates"
                                 : "holds no certificate whose public key is its private key's (" +
                                       std::to_string(offered) + " certificate" + (offered == 1 ? "" : "s") +
                                       " looked at)",
                      "nothing was signed; export the certificate together with its own key, e.g. openssl "
                      "pkcs12 -export -in cert.pem -inkey key.pem -certfile chain.pem");
    return identity;
}

}  // namespace korvane::cli
