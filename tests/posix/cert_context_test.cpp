// Certificate contexts and stores of the Linux layer.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/test_identity.h"

namespace korvane::test {
namespace {

class CertContextTest : public SeamTest {};

TEST_F(CertContextTest, ContextDescribesTheCertificateAsTheLayoutPromises) {
    Identity id = MakeIdentity({.commonName = "Alice Example", .serial = 0x00A1B2C3});
    Bytes der = id.certDer();
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded), der);
    const CERT_INFO &info = *c->pCertInfo;
    EXPECT_EQ(info.dwVersion, 2u);
    // 0x00A1B2C3 is encoded as 00 A1 B2 C3 (sign byte); kept little-endian.
    EXPECT_EQ(Hex(info.SerialNumber.pbData, info.SerialNumber.cbData), "C3B2A100");
    const unsigned char *p = info.Issuer.pbData;
    X509_NAME *issuer = d2i_X509_NAME(nullptr, &p, info.Issuer.cbData);
    ASSERT_NE(issuer, nullptr);
    EXPECT_EQ(X509_NAME_cmp(issuer, X509_get_issuer_name(id.cert.get())), 0);
    X509_NAME_free(issuer);
    EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");
    char name[256];
    EXPECT_EQ(CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name), 14u);
    EXPECT_STREQ(name, "Alice Example");
    CertGetNameStringA(c, CERT_NAME_RDN_TYPE, 0, nullptr, name, sizeof name);
    EXPECT_STREQ(name, "O=Korvane Tests, CN=Alice Example");  // last encoded first
    EXPECT_TRUE(CertFreeCertificateContext(c));
}

TEST_F(CertContextTest, GarbageIsNoCertificate) {
    const BYTE garbage[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, garbage, 3), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST_F(CertContextTest, DuplicatesShareTheRecordUntilTheLastFree) {
    Identity id = MakeIdentity();
    Bytes der = id.certDer();
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT d = CertDuplicateCertificateContext(c);
    EXPECT_EQ(c, d);
    EXPECT_EQ(seam::Live(seam::Kind::CertContext), 2);
    CertFreeCertificateContext(c);
    EXPECT_EQ(d->cbCertEncoded, der.size());
    CertFreeCertificateContext(d);
}

}  // namespace
}  // namespace korvane::test
