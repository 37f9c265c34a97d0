// PKCS#12 files that older tools write (PeerFiles.Make), imported by the
// system's CryptoAPI as the signing exports use them: the legacy ciphers
// import and sign; an EC key is refused at the key step.
#include <gtest/gtest.h>

#include "support/sign_exports.h"
#include "win32/fixed_identity.h"
#include "support/verify_exports.h"

namespace korvane::test {
namespace {

struct Imported {
    Store store;
    Cert cert;
};

Imported Import(const std::string &file) {
    Bytes pfx = ReadAll(std::string(KORVANE_PEER_FILES_DIR) + "/" + file);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    Imported out;
    out.store.reset(PFXImportCertStore(&blob, L"pw", PKCS12_NO_PERSIST_KEY));
    if (out.store)
        out.cert.reset(CertFindCertificateInStore(out.store.get(), kEncoding, 0, CERT_FIND_ANY, nullptr, nullptr));
    return out;
}

TEST(PeerKeyFilesTest, LegacyFileImportsAndSigns) {
    const Imported id = Import("legacy.p12");
    ASSERT_TRUE(id.store) << std::hex << GetLastError();
    ASSERT_TRUE(id.cert);
    TempDir dir;
    const Bytes content = PatternBytes(1000);
    const std::string path = dir.Write("content", content);
    const Bytes signature = SignToBytes(SignExport::D, path, 0, id.cert.get(), 4096);
    ASSERT_FALSE(signature.empty());
    const SignedFile file = FileFor(VerifyExport::Hash, content, signature);
    VerifyArgs args{dir.Write("signed", file.bytes), file.bounds, file.content};
    EXPECT_EQ(CallVerify(VerifyExport::Hash, args), 0);
}

TEST(PeerKeyFilesTest, EcKeyIsRefusedAtTheKeyStep) {
    KORVANE_SKIP_UNDER_WINE(WineDifference::EcKeyFile);
    const Imported id = Import("ec.p12");
    ASSERT_TRUE(id.store) << std::hex << GetLastError();
    ASSERT_TRUE(id.cert);
    TempDir dir;
    const std::string path = dir.Write("content", PatternBytes(10));
    DWORD length = 77;
    EXPECT_EQ(SignMessage_SHA1_D(path.c_str(), 0, id.cert.get(), nullptr, &length, 4, nullptr), 2);
    EXPECT_EQ(length, 77u);
}

}  // namespace
}  // namespace korvane::test
