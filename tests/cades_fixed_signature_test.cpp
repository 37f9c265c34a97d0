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
#include "unsigned_attributes.h"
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
struct MessageCloser {
    void operator()(void *message) const { CryptMsgClose(message); }
};

// Whether the detached message's first signer verifies over `content` with `cert`.
bool VerifiesOver(const profiles::Bytes &message, const profiles::Bytes &content, const CERT_CONTEXT *cert) {
    const std::unique_ptr<void, MessageCloser> decoder(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    return decoder && CryptMsgUpdate(decoder.get(), message.data(), static_cast<DWORD>(message.size()), TRUE) &&
           CryptMsgUpdate(decoder.get(), content.data(), static_cast<DWORD>(content.size()), TRUE) &&
           CryptMsgControl(decoder.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo);
}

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

// A signature checked without its content: its signed attributes as the
// content of a message without them verify with the signer's certificate,
// and a changed attribute byte does not.
TEST(CadesFixedSignatureTest, SignedAttributesVerifyAsContentOfTheirOwn) {
    Bytes pfx = ReadAll(kFixtures + "test-signer.p12");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    const std::unique_ptr<void, StoreCloser> store(
        PFXImportCertStore(&blob, reinterpret_cast<LPCWSTR>(u"korvane-test"), PKCS12_NO_PERSIST_KEY));
    ASSERT_TRUE(store) << std::hex << GetLastError();
    const std::unique_ptr<const CERT_CONTEXT, CertFreer> cert(CertEnumCertificatesInStore(store.get(), nullptr));
    ASSERT_TRUE(cert);
    for (const char *name : {"sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(name);
        const Bytes der = ReadAll(kFixtures + "test-signer-fixed-content.cades-" + name + ".der");
        const profiles::Bytes message(der.begin(), der.end());
        const std::optional<profiles::AttributesAsContent> own = profiles::SignedAttributesAsContent(message);
        ASSERT_TRUE(own);
        EXPECT_FALSE(profiles::HasSignedAttributes(own->message));
        EXPECT_EQ(profiles::SignatureValue(own->message), profiles::SignatureValue(message));
        EXPECT_TRUE(VerifiesOver(own->message, own->content, cert.get())) << std::hex << GetLastError();
        profiles::Bytes changed = own->content;
        changed[changed.size() / 2] ^= 0x01;
        EXPECT_FALSE(VerifiesOver(own->message, changed, cert.get()));
    }
    // A message whose signer has no signed attributes has none to give.
    const Bytes plain = ReadAll(kFixtures + "test-signer-fixed-content.cades-sha256.der");
    const std::optional<profiles::AttributesAsContent> own =
        profiles::SignedAttributesAsContent(profiles::Bytes(plain.begin(), plain.end()));
    ASSERT_TRUE(own);
    EXPECT_FALSE(profiles::SignedAttributesAsContent(own->message));
}

}  // namespace
}  // namespace korvane::test
