// The first signer's unsigned attributes added to and read from an encoded
// message by walking its encoding: OpenSSL reads the result as the same
// signature with the attribute, whatever lengths the new bytes make grow,
// and a message of another shape is refused without a read past its end.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>

#include "posix/signer.h"
#include "posix/test_identity.h"
#include "unsigned_attributes.h"

namespace korvane::test {
namespace {

struct CmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

const Bytes kContent = PatternBytes(3000);

// A detached CMS signature of kContent by OpenSSL, with signed attributes.
Bytes OpenSslSignature() {
    const Identity &id = SharedIdentity();
    BIO *data = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
    Cms cms(CMS_sign(id.cert.get(), id.key.get(), nullptr, data, CMS_DETACHED | CMS_BINARY));
    BIO_free(data);
    unsigned char *out = nullptr;
    const int n = cms ? i2d_CMS_ContentInfo(cms.get(), &out) : 0;
    Bytes der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

// The same, its signer's digest `md`.
Bytes OpenSslSignature(const EVP_MD *md) {
    const Identity &id = SharedIdentity();
    BIO *data = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
    Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL));
    const bool made = cms && CMS_add1_signer(cms.get(), id.cert.get(), id.key.get(), md, CMS_BINARY) &&
                      CMS_final(cms.get(), data, nullptr, CMS_DETACHED | CMS_BINARY) == 1;
    BIO_free(data);
    unsigned char *out = nullptr;
    const int n = made ? i2d_CMS_ContentInfo(cms.get(), &out) : 0;
    Bytes der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

Cms Parse(const Bytes &der) {
    const unsigned char *p = der.data();
    return Cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

bool VerifiesOverContent(CMS_ContentInfo *cms) {
    BIO *data = BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size()));
    const int ok = CMS_verify(cms, nullptr, nullptr, data, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    BIO_free(data);
    return ok == 1;
}

CMS_SignerInfo *FirstSigner(CMS_ContentInfo *cms) { return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0); }

// An encoded OCTET STRING of `size` content bytes: an attribute value.
Bytes OctetString(std::size_t size) {
    Bytes encoded{0x04};
    std::size_t octets = 0;
    for (std::size_t rest = size; size >= 0x80 && rest > 0; rest >>= 8) ++octets;
    if (octets > 0) encoded.push_back(static_cast<std::uint8_t>(0x80 | octets));
    for (std::size_t i = octets; i > 0; --i) encoded.push_back(static_cast<std::uint8_t>(size >> (8 * (i - 1))));
    if (octets == 0) encoded.push_back(static_cast<std::uint8_t>(size));
    encoded.resize(encoded.size() + size, 0x5A);
    return encoded;
}

TEST(UnsignedAttributes, SignatureValueIsTheSignersOwn) {
    const Bytes message = OpenSslSignature();
    ASSERT_FALSE(message.empty());
    Cms cms = Parse(message);
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(FirstSigner(cms.get()));
    const std::optional<Bytes> read = profiles::SignatureValue(message);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Bytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
}

TEST(UnsignedAttributes, SignerDigestOidIsTheOneOpenSslReads) {
    for (const EVP_MD *md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
        SCOPED_TRACE(EVP_MD_get0_name(md));
        const Bytes message = OpenSslSignature(md);
        ASSERT_FALSE(message.empty());
        Cms cms = Parse(message);
        X509_ALGOR *digest = nullptr;
        CMS_SignerInfo_get0_algs(FirstSigner(cms.get()), nullptr, nullptr, &digest, nullptr);
        const ASN1_OBJECT *oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
        char text[128] = "";
        OBJ_obj2txt(text, sizeof text, oid, 1);
        EXPECT_EQ(profiles::SignerDigestOid(message), text);
    }
}

// Values whose size makes the lengths of the signer, the set of signers,
// the signed data and the content info change form (short, one, two and
// three length octets).
TEST(UnsignedAttributes, AddedAttributesReadBackInOrderAndTheSignatureStillVerifies) {
    const Bytes message = OpenSslSignature();
    const std::optional<Bytes> value = profiles::SignatureValue(message);
    for (std::size_t size : {std::size_t{10}, std::size_t{120}, std::size_t{300}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        const Bytes first = OctetString(size), second = OctetString(size / 2 + 1);
        const std::optional<Bytes> once =
            profiles::WithUnsignedAttribute(message, profiles::kSignatureTimeStampOid, first);
        ASSERT_TRUE(once);
        const std::optional<Bytes> twice =
            profiles::WithUnsignedAttribute(*once, profiles::kSignatureTimeStampOid, second);
        ASSERT_TRUE(twice);
        EXPECT_EQ(profiles::UnsignedAttributeValues(*twice, profiles::kSignatureTimeStampOid),
                  (std::vector<Bytes>{first, second}));
        EXPECT_EQ(profiles::SignatureValue(*twice), value);
        Cms cms = Parse(*twice);
        ASSERT_TRUE(cms);
        EXPECT_TRUE(VerifiesOverContent(cms.get()));
        ASN1_OBJECT *oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
        EXPECT_EQ(CMS_unsigned_get_attr_count(FirstSigner(cms.get())), 2);
        EXPECT_GE(CMS_unsigned_get_attr_by_OBJ(FirstSigner(cms.get()), oid, -1), 0);
        ASN1_OBJECT_free(oid);
    }
}

TEST(UnsignedAttributes, AMessageOfAnotherShapeIsRefused) {
    const Bytes message = OpenSslSignature();
    const Bytes truncated(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(message.size() / 2));
    Bytes indefinite = message;
    indefinite[1] = 0x80;  // an indefinite length, which DER has not
    for (const Bytes &bad : {Bytes{}, Bytes{0x30}, Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, truncated, indefinite,
                             PatternBytes(64)}) {
        EXPECT_FALSE(profiles::SignatureValue(bad));
        EXPECT_FALSE(profiles::WithUnsignedAttribute(bad, profiles::kSignatureTimeStampOid, OctetString(4)));
        EXPECT_TRUE(profiles::UnsignedAttributeValues(bad, profiles::kSignatureTimeStampOid).empty());
        EXPECT_EQ(profiles::SignerDigestOid(bad), "");
    }
}

}  // namespace
}  // namespace korvane::test
