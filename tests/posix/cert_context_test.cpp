// Certificate contexts and stores of the Linux layer.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "posix/test_identity.h"
#include "support/test_files.h"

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

// A context that a host filled in itself (a record of the public size and
// nothing behind it), and one whose last reference is gone: every call that
// takes a context refuses both with E_INVALIDARG, without reading past the
// record or into freed memory, and the signing exports fail at the key (2).
TEST_F(CertContextTest, ContextNotMadeHereOrAlreadyFreedIsRefusedWithoutBeingRead) {
    TempDir dir;
    const std::string content = dir.Write("content", PatternBytes(1000));
    auto foreign = std::make_unique<CERT_CONTEXT>();
    Bytes der = SharedIdentity().certDer();
    foreign->dwCertEncodingType = X509_ASN_ENCODING;
    foreign->pbCertEncoded = der.data();
    foreign->cbCertEncoded = static_cast<DWORD>(der.size());

    PCCERT_CONTEXT freed = nullptr;
    {
        ImportedSigner signer;
        freed = signer.cert();
    }
    for (PCCERT_CONTEXT cert : {static_cast<PCCERT_CONTEXT>(foreign.get()), freed}) {
        SCOPED_TRACE(cert == freed ? "freed" : "made by the host");
        BYTE out[4096];
        DWORD length = sizeof out;
        SetLastError(0);
        EXPECT_EQ(SignMessage_SHA1_ALL(content.c_str(), cert, out, &length, 512, "pin"), 2);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
        length = sizeof out;
        EXPECT_EQ(SignMessage_SHA1_D(content.c_str(), 0, cert, out, &length, 512, nullptr), 2);
        EXPECT_EQ(CertDuplicateCertificateContext(cert), nullptr);
        SetLastError(0);
        EXPECT_FALSE(CertFreeCertificateContext(cert));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
        char name[256] = "untouched";
        EXPECT_EQ(CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name), 1u);
    }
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

// The same encoding made into contexts again and again (as a batch of files
// with one signer is): each context stands alone and outlives the others,
// another encoding gives its own certificate, and an encoding with bytes
// after the certificate is read the same way each time.
TEST_F(CertContextTest, SameEncodingMadeAgainGivesContextsThatStandAlone) {
    Identity alice = MakeIdentity({.commonName = "Alice Example"}), bob = MakeIdentity({.commonName = "Bob Example"});
    const Bytes a = alice.certDer(), b = bob.certDer();
    auto make = [](const Bytes &der) {
        return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    };
    auto name = [](PCCERT_CONTEXT c) {
        char text[128] = {};
        CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, sizeof text);
        return std::string(text);
    };
    PCCERT_CONTEXT first = make(a), second = make(a);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(CertFreeCertificateContext(first));
    EXPECT_EQ(name(second), "Alice Example");
    EXPECT_EQ(Bytes(second->pbCertEncoded, second->pbCertEncoded + second->cbCertEncoded), a);
    PCCERT_CONTEXT other = make(b);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(name(other), "Bob Example");
    PCCERT_CONTEXT third = make(a);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(name(third), "Alice Example");
    EXPECT_EQ(seam::Live(seam::Kind::CertContext), 3);
    for (PCCERT_CONTEXT c : {second, other, third}) EXPECT_TRUE(CertFreeCertificateContext(c));
    EXPECT_EQ(seam::Live(seam::Kind::CertContext), 0);
    Bytes longer = a;
    longer.push_back(0x00);
    PCCERT_CONTEXT once = make(longer), twice = make(longer);
    EXPECT_EQ(once == nullptr, twice == nullptr);
    for (PCCERT_CONTEXT c : {once, twice}) {
        if (c) {
            EXPECT_TRUE(CertFreeCertificateContext(c));
        }
    }
    EXPECT_EQ(seam::Live(seam::Kind::CertContext), 0);
}

}  // namespace
}  // namespace korvane::test
