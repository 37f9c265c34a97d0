// CAdES signatures of the fixed content with the fixed identity, SHA-256,
// SHA-384 and SHA-512, without a signing time: PKCS #1 v1.5 is
// deterministic, so each system's message is the committed one, made on
// Linux, byte for byte. On Windows the key of a PKCS#12 import sits in a
// provider without SHA-2 and is reached through the RSA/AES provider.
// KORVANE_WRITE_CADES_SIGNATURES, when set, names a folder that receives
// this build's messages, which is how the committed ones were made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "cades_signature.h"
#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

const std::string kFixtures = KORVANE_SOURCE_DIR "/tests/data/";

struct StoreCloser {
    void operator()(void *store) const { CertCloseStore(store, 0); }
};
struct CertFreer {
    void operator()(const CERT_CONTEXT *cert) const { CertFreeCertificateContext(cert); }
};

TEST(CadesFixedSignatureTest, EachDigestGivesTheCommittedMessage) {
    Bytes pfx = ReadAll(kFixtures + "test-signer.p12");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    const std::unique_ptr<void, StoreCloser> store(
        PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(u"korvane-test"), PKCS12_NO_PERSIST_KEY));
    ASSERT_TRUE(store) << std::hex << GetLastError();
    const std::unique_ptr<const CERT_CONTEXT, CertFreer> cert(CertEnumCertificatesInStore(store.get(), nullptr));
    ASSERT_TRUE(cert);
    const Bytes content = ReadAll(kFixtures + "fixed-content.txt");
    ASSERT_FALSE(content.empty());
    for (const char *name : {"sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(name);
        profiles::CadesOptions options;
        options.digest = *profiles::DigestNamed(name);
        profiles::Bytes message;
        try {
            profiles::CadesSignature signature(cert.get(), options);
            signature.Update(content.data(), content.size());
            message = signature.Finish();
        } catch (const profiles::ProfileError &e) {
            FAIL() << e.what() << " " << std::hex << e.error();
        }
        const std::string file = std::string("test-signer-fixed-content.cades-") + name + ".der";
        if (const char *folder = std::getenv("KORVANE_WRITE_CADES_SIGNATURES"))
            std::ofstream(std::string(folder) + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char *>(message.data()), static_cast<std::streamsize>(message.size()));
        EXPECT_EQ(Hex(Bytes(message.begin(), message.end())), Hex(ReadAll(kFixtures + file)));
    }
}

}  // namespace
}  // namespace korvane::test
