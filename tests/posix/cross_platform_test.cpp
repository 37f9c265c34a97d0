// The Linux build's signature of the fixed content with the fixed identity,
// against the Windows build's (made under Wine, committed): the same message
// byte for byte. A message that names the digest by the signature
// algorithm's identifier, as the platform writes when given that one, is the
// same but for those fields, and verifies here too. KORVANE_WRITE_LINUX_SIGNATURE, when set, names a file that receives
// this build's signature, which is how the committed one was made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signature_fixtures.h"
#include "posix/signer.h"
#include "support/sign_exports.h"
#include "support/verify_exports.h"

namespace korvane::test {
namespace {

// The build defines the source directory as a string literal, which the compiler joins with the
// path after it.
const std::string kData = KORVANE_SOURCE_DIR "/tests/data/";
const char *const kSha1 = "1.3.14.3.2.26";
const char *const kSha1WithRsa = "1.2.840.113549.1.1.5";

// The fields of a detached SignedData and of its first signer, each as its
// whole DER item; an item that is not there (or not of its tag) is empty.
struct MessageFields {
    // Listed in the order in which DER holds them, which is also the order FieldsOf must take them
    // in.
    Bytes contentType, version, digestAlgorithms, encapsulated, certificates, crls;
    std::size_t signers = 0;
    Bytes signerVersion, signerId, digestAlgorithm, signedAttributes, signatureAlgorithm, signature,
        unsignedAttributes;
};

// Moves on only when the next item has the wanted tag, so an absent optional field costs nothing.
// Without CRLs, for example, the item after the certificates has tag 0x31: asking for 0xA1 gives
// an empty result and leaves the position, and the next call takes the same item as the signer
// set.
Bytes Take(const std::vector<Bytes> &items, std::size_t &at, unsigned char tag) {
    return at < items.size() && items[at].at(0) == tag ? items[at++] : Bytes{};
}

// Walks the message level by level: the outer pair of content type and content, the SignedData
// inside, then its first signer. The position starts again at 0 for each level. Several fields
// share a tag, such as the signer's identifier and its two algorithms (0x30), so only the order of
// the calls tells them apart.
MessageFields FieldsOf(const Bytes &der) {
    MessageFields f;
    const std::vector<Bytes> info = ChildItems(der);
    std::size_t at = 0;
    f.contentType = Take(info, at, 0x06);
    // The content sits in an explicit [0] wrapper: the inner ChildItems opens the wrapper, and its
    // one child is the SignedData sequence. A message without it throws at at(0).
    const std::vector<Bytes> data = ChildItems(ChildItems(Take(info, at, 0xA0)).at(0));
    at = 0;
    f.version = Take(data, at, 0x02);
    f.digestAlgorithms = Take(data, at, 0x31);
    f.encapsulated = Take(data, at, 0x30);
    f.certificates = Take(data, at, 0xA0);
    f.crls = Take(data, at, 0xA1);
    const std::vector<Bytes> signers = ChildItems(Take(data, at, 0x31));
    f.signers = signers.size();
    // Only the first signer is split up, and a message with none throws here; the tests check the
    // count separately.
    const std::vector<Bytes> signer = ChildItems(signers.at(0));
    at = 0;
    f.signerVersion = Take(signer, at, 0x02);
    f.signerId = Take(signer, at, 0x30);
    f.digestAlgorithm = Take(signer, at, 0x30);
    f.signedAttributes = Take(signer, at, 0xA0);
    f.signatureAlgorithm = Take(signer, at, 0x30);
    f.signature = Take(signer, at, 0x04);
    f.unsignedAttributes = Take(signer, at, 0xA1);
    return f;
}

// Takes the first part by value, so the caller's bytes stay as they were.
Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CrossPlatformTest : public SeamTest {
protected:
    // Only the content is required for every test; a test that needs one of the committed messages
    // checks it itself.
    void SetUp() override {
        SeamTest::SetUp();
        content_ = ReadAll(kData + "fixed-content.txt");
        linux_ = ReadAll(kData + "test-signer-fixed-content.linux.der");
        windows_ = ReadAll(kData + "test-signer-fixed-content.windows.der");
        signatureAlgorithmAsDigest_ = ReadAll(kData + "test-signer-fixed-content.sha1rsa-digest.der");
        ASSERT_FALSE(content_.empty());
    }
    // Fixture members are destroyed after TearDown, so the signer is released by hand before the
    // base class's TearDown runs.
    void TearDown() override {
        signer_.reset();
        SeamTest::TearDown();
    }
    // Imported on first use and kept, so a test that signs several times does so with one key and
    // one context. The reference holds until TearDown.
    const ImportedSigner &Signer() {
        if (!signer_) signer_ = std::make_unique<ImportedSigner>(ReadAll(kData + "test-signer.p12"), u"korvane-test");
        return *signer_;
    }
    // Copies the encoding out; the context still belongs to the signer.
    Bytes CertDer() {
        PCCERT_CONTEXT cert = Signer().cert();
        return Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    }

    TempDir dir_;
    Bytes content_, linux_, windows_, signatureAlgorithmAsDigest_;
    std::unique_ptr<ImportedSigner> signer_;
};

// The signature must not depend on how the file is cut up for reading, from single bytes to one
// piece. A comparison byte for byte is possible because RSA signatures with PKCS #1 v1.5 padding
// are deterministic and the message has no signed attributes, so no signing time either.
TEST_F(CrossPlatformTest, OwnSignatureIsTheCommittedLinuxOne) {
    const std::string path = dir_.Write("fixed-content.txt", content_);
    for (DWORD chunk : {1u, 16u, 4096u}) {
        const Bytes signature = SignToBytes(SignExport::All, path, 0, Signer().cert(), chunk);
        ASSERT_FALSE(signature.empty()) << chunk;
        // Written before the comparison, so a new file can be made even while the committed one
        // differs. Each chunk size writes it again.
        if (const char *out = std::getenv("KORVANE_WRITE_LINUX_SIGNATURE")) {
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char *>(signature.data()), static_cast<std::streamsize>(signature.size()));
        }
        EXPECT_EQ(Hex(signature), Hex(linux_)) << chunk;
    }
}

TEST_F(CrossPlatformTest, WindowsSignatureIsTheLinuxOne) {
    ASSERT_FALSE(windows_.empty());
    EXPECT_EQ(Hex(windows_), Hex(linux_));
}

// The empty file's signature, which the Windows suite compares its own with.
TEST_F(CrossPlatformTest, EmptyFilesSignatureIsTheCommittedOneAndOpensslVerifiesIt) {
    const Bytes committed = ReadAll(kData + "test-signer-empty-content.der");
    ASSERT_FALSE(committed.empty());
    const std::string empty = dir_.Write("empty", Bytes{});
    // Both exports have to give the same message for a file with nothing to read.
    for (SignExport e : {SignExport::All, SignExport::D})
        EXPECT_EQ(Hex(SignToBytes(e, empty, 0, Signer().cert(), 4)), Hex(committed)) << NameOf(e);
    EXPECT_TRUE(OpensslVerifies(dir_, committed, empty));
    // The signature is detached, so the same message must fail against any other content.
    EXPECT_FALSE(OpensslVerifies(dir_, committed, dir_.Write("fixed-content.txt", content_)));
}

// Both messages are compared field by field with values built from the certificate and the
// committed signature, not merely with each other, so an error common to both would show. The
// digest algorithm fields are then checked apart.
TEST_F(CrossPlatformTest, SignatureAlgorithmAsDigestDiffersOnlyInTheDigestAlgorithm) {
    ASSERT_FALSE(signatureAlgorithmAsDigest_.empty());
    const MessageFields lin = FieldsOf(linux_), win = FieldsOf(signatureAlgorithmAsDigest_);
    // The identity's certificate: its issuer and serial name the signer.
    const std::vector<Bytes> tbs = ChildItems(ChildItems(CertDer()).at(0));
    // An INTEGER of two bytes, 0x1234. A certificate without the version item would shift the
    // indexes and stop the test here.
    ASSERT_EQ(tbs.at(1), (Bytes{0x02, 0x02, 0x12, 0x34}));
    const Bytes hex = ReadAll(kData + "test-signer-fixed-content.sig.hex");
    const Bytes signatureValue = FromHex(std::string(hex.begin(), hex.end()));
    // 256 bytes are 2048 bits, the length of the RSA modulus.
    ASSERT_EQ(signatureValue.size(), 256u);

    struct Field {
        const char *name;
        Bytes MessageFields::*member;
        Bytes expected;
    };
    // An empty expected value means that the field must be absent. The signer's identifier puts
    // the issuer before the serial, the reverse of their order in the certificate.
    const Field same[] = {
        {"content type signedData", &MessageFields::contentType, OidItem("1.2.840.113549.1.7.2")},
        {"version", &MessageFields::version, {0x02, 0x01, 0x01}},
        {"content type data, no content", &MessageFields::encapsulated, Tlv(0x30, OidItem("1.2.840.113549.1.7.1"))},
        {"the certificate alone", &MessageFields::certificates, Tlv(0xA0, CertDer())},
        {"no CRLs", &MessageFields::crls, {}},
        {"signer version", &MessageFields::signerVersion, {0x02, 0x01, 0x01}},
        {"issuer and serial", &MessageFields::signerId, Tlv(0x30, Concat(tbs.at(3), tbs.at(1)))},
        {"no signed attributes", &MessageFields::signedAttributes, {}},
        {"rsaEncryption with NULL", &MessageFields::signatureAlgorithm, AlgorithmItem("1.2.840.113549.1.1.1")},
        {"signature value", &MessageFields::signature, Tlv(0x04, signatureValue)},
        {"no unsigned attributes", &MessageFields::unsignedAttributes, {}},
    };
    for (const Field &f : same) {
        EXPECT_EQ(Hex(lin.*f.member), Hex(f.expected)) << "Linux: " << f.name;
        EXPECT_EQ(Hex(win.*f.member), Hex(f.expected)) << "as the signature algorithm: " << f.name;
    }
    EXPECT_EQ(lin.signers, 1u);
    EXPECT_EQ(win.signers, 1u);

    // The platform copies the hash algorithm as given; Linux names the digest.
    const Bytes givenAlgorithm = AlgorithmItem(kSha1WithRsa), linuxAlgorithm = AlgorithmItem(kSha1);
    EXPECT_EQ(Hex(win.digestAlgorithm), Hex(givenAlgorithm));
    EXPECT_EQ(Hex(win.digestAlgorithms), Hex(Tlv(0x31, givenAlgorithm)));
    EXPECT_EQ(Hex(lin.digestAlgorithm), Hex(linuxAlgorithm));
    EXPECT_EQ(Hex(lin.digestAlgorithms), Hex(Tlv(0x31, linuxAlgorithm)));
    // And nothing else differs.
    EXPECT_EQ(Hex(ReplaceItem(signatureAlgorithmAsDigest_, givenAlgorithm, linuxAlgorithm)), Hex(linux_));
}

// Twelve cases: two messages, three exports and two chunk sizes. Each has to accept the content
// and hand back the signer's own certificate.
TEST_F(CrossPlatformTest, BothDigestIdentifiersVerifyInAWindow) {
    for (const Bytes *blob : {&windows_, &signatureAlgorithmAsDigest_}) {
        ASSERT_FALSE(blob->empty());
        for (VerifyExport e : {VerifyExport::All, VerifyExport::D, VerifyExport::Hash}) {
            for (std::int64_t chunk : {16, 4096}) {
                SCOPED_TRACE(std::string(NameOf(e)) + " chunk " + std::to_string(chunk) +
                             (blob == &windows_ ? " SHA-1" : " sha1WithRSAEncryption"));
                // Each export expects content and signature in its own arrangement, so the file,
                // the bounds and the separate content are made for the export.
                const SignedFile file = FileFor(e, content_, *blob);
                PCCERT_CONTEXT signer = nullptr;
                VerifyArgs args{dir_.Write("signed", file.bytes), file.bounds, file.content, chunk, &signer};
                ASSERT_EQ(CallVerify(e, args), 0);
                ASSERT_NE(signer, nullptr);
                EXPECT_EQ(Hex(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded)),
                          Hex(CertDer()));
                // The returned context belongs to the caller, so each pass frees its own.
                CertFreeCertificateContext(signer);
            }
        }
    }
}

}  // namespace
}  // namespace korvane::test
