// PKCS#12 files as other tools write them: legacy ciphers open and sign, a
// cipher that cannot be had has its own last error, and an EC key is refused
// at the key step, so signing never reports success without a signature.
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <algorithm>
#include <functional>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "support/sign_exports.h"

namespace korvane::test {
namespace {

// pbeWithSHAAnd40BitRC2-CBC, the legacy files' certificate cipher.
const Bytes kRc2Pbe = {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x06};

// The file with its certificate bags' cipher renamed to an identifier no
// one defines (1.2.840.113549.1.12.1.99), its MAC made anew so that only
// the cipher is wrong.
Bytes WithUnknownCipher(Bytes pfx) {
    auto at = std::search(pfx.begin(), pfx.end(), kRc2Pbe.begin(), kRc2Pbe.end());
    if (at == pfx.end()) return {};
    *(at + static_cast<long>(kRc2Pbe.size()) - 1) = 0x63;
    const unsigned char *p = pfx.data();
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size()));
    if (!p12 || PKCS12_set_mac(p12, "pw", -1, nullptr, 0, 2048, EVP_sha1()) != 1) {
        PKCS12_free(p12);
        return {};
    }
    Bytes out(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)));
    unsigned char *q = out.data();
    i2d_PKCS12(p12, &q);
    PKCS12_free(p12);
    return out;
}

enum class Expect { Signs, ImportRefused, KeyRefused };

struct KeyFile {
    const char *name;
    // Makes key.p12 in the folder, where key.pem and cert.pem are (RSA-2048).
    std::string command;
    const char16_t *password;
    Expect expect;
    DWORD lastError = 0;
    std::function<Bytes(Bytes)> edit = nullptr;
};

constexpr const char *kExportLegacy =
    "openssl pkcs12 -export -legacy -in cert.pem -inkey key.pem -passout pass:pw -out key.p12";

class KeyFileTest : public SeamTest {};

TEST_F(KeyFileTest, FilesOpenAndSignOrAreRefusedWithTheirOwnReason) {
    const KeyFile cases[] = {
        {"legacy: RC2-40 certificates, 3DES key", kExportLegacy, u"pw", Expect::Signs},
        {"legacy, wrong password", kExportLegacy, u"wrong", Expect::ImportRefused, ERROR_INVALID_PASSWORD},
        {"current: AES-256 and PBKDF2",
         "openssl pkcs12 -export -in cert.pem -inkey key.pem -passout pass:pw -out key.p12", u"pw", Expect::Signs},
        {"a certificate cipher no one defines", kExportLegacy, u"pw", Expect::ImportRefused, NTE_BAD_ALGID,
         WithUnknownCipher},
        {"a certificate cipher no one defines, wrong password", kExportLegacy, u"wrong", Expect::ImportRefused,
         ERROR_INVALID_PASSWORD, WithUnknownCipher},
        {"EC P-256 key",
         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.pem -subj /CN=EC "
         "-days 2 -out ec-cert.pem 2>/dev/null && "
         "openssl pkcs12 -export -in ec-cert.pem -inkey ec.pem -passout pass:pw -out key.p12",
         u"pw", Expect::KeyRefused, NTE_BAD_KEY},
    };
    for (const KeyFile &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WritePem(dir, SharedIdentity());
        ASSERT_EQ(korvane::test::Run("cd '" + dir.path() + "' && " + c.command), 0);
        Bytes pfx = ReadAll(dir.File("key.p12"));
        if (c.edit) pfx = c.edit(pfx);
        ASSERT_FALSE(pfx.empty());

        CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
        SetLastError(0);
        HCERTSTORE store = PFXImportCertStore(&blob, c.password, PKCS12_NO_PERSIST_KEY);
        if (c.expect == Expect::ImportRefused) {
            EXPECT_EQ(store, nullptr);
            EXPECT_EQ(GetLastError(), c.lastError);
            continue;
        }
        ASSERT_NE(store, nullptr) << std::hex << GetLastError();
        CertCloseStore(store, 0);

        ImportedSigner signer(pfx, c.password);
        const std::string content = dir.Write("content", PatternBytes(10));
        const std::string empty = dir.Write("empty", Bytes{});
        if (c.expect == Expect::Signs) {
            for (SignExport e : {SignExport::All, SignExport::D})
                EXPECT_TRUE(OpensslVerifies(dir, SignToBytes(e, content, 0, signer.cert(), 4), content)) << NameOf(e);
            continue;
        }
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        EXPECT_FALSE(CryptAcquireCertificatePrivateKey(signer.cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key,
                                                       nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.lastError);
        // Refused at the key step on any file: the caller's output is untouched.
        for (SignExport e : {SignExport::All, SignExport::D})
            for (const std::string &file : {content, empty}) {
                SCOPED_TRACE(std::string(NameOf(e)) + " " + file);
                DWORD length = 77;
                EXPECT_EQ(CallSign(e, file, 0, signer.cert(), nullptr, &length, 4), 2);
                EXPECT_EQ(length, 77u);
            }
    }
    // The legacy ciphers came from the layer's own context: the process's
    // default context is as the host left it.
    EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, "legacy"));
}

}  // namespace
}  // namespace korvane::test
