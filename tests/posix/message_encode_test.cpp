// Detached signed messages opened for encoding, at the platform's own
// interface: the records it accepts, the update sequence and the content query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "posix/test_identity.h"

namespace korvane::test {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

class MessageEncodeTest : public SeamTest {
protected:
    void SetUp() override {
        SeamTest::SetUp();
        signer_ = std::make_unique<ImportedSigner>();
        ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer_->cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key_,
                                                      nullptr, nullptr));
        std::memset(&signerInfo_, 0, sizeof signerInfo_);
        signerInfo_.cbSize = sizeof signerInfo_;
        signerInfo_.pCertInfo = signer_->cert()->pCertInfo;
        signerInfo_.hCryptProv = key_;
        signerInfo_.dwKeySpec = AT_KEYEXCHANGE;
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
        certBlob_ = CERT_BLOB{signer_->cert()->cbCertEncoded, signer_->cert()->pbCertEncoded};
        std::memset(&info_, 0, sizeof info_);
        info_.cbSize = sizeof info_;
        info_.cSigners = 1;
        info_.rgSigners = &signerInfo_;
        info_.cCertEncoded = 1;
        info_.rgCertEncoded = &certBlob_;
    }
    void TearDown() override {
        signer_.reset();
        SeamTest::TearDown();
    }
    HCRYPTMSG Open() { return CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info_, nullptr, nullptr); }
    Bytes Content(HCRYPTMSG message) {
        DWORD size = 0;
        if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &size)) return {};
        Bytes out(size);
        if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, out.data(), &size)) return {};
        return out;
    }

    std::unique_ptr<ImportedSigner> signer_;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key_ = 0;
    CMSG_SIGNER_ENCODE_INFO signerInfo_;
    CERT_BLOB certBlob_;
    CMSG_SIGNED_ENCODE_INFO info_;
};

TEST_F(MessageEncodeTest, RecordsOfOtherSizesAreRefused) {
    static_assert(sizeof(void *) != 8 || (sizeof(CMSG_SIGNER_ENCODE_INFO) == 96 && sizeof(CMSG_SIGNED_ENCODE_INFO) == 48),
                  "the x86-64 layout");
    struct Case {
        DWORD signedSize, signerSize;
    };
    for (const Case &c : {Case{28, 96}, Case{0, 96}, Case{49, 96}, Case{48, 48}, Case{48, 0}, Case{48, 104}}) {
        info_.cbSize = c.signedSize;
        signerInfo_.cbSize = c.signerSize;
        SetLastError(0);
        EXPECT_EQ(Open(), nullptr) << c.signedSize << "/" << c.signerSize;
        EXPECT_EQ(GetLastError(), E_INVALIDARG);
    }
}

TEST_F(MessageEncodeTest, OnlyDetachedMessagesWithAKnownDigestOpen) {
    EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info_, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.2.840.113549.2.5");  // MD5
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
}

// Each digest, with and without authenticated attributes: OpenSSL verifies
// the message, and with attributes finds the content type, the message
// digest the message adds and the caller's own (a signing time).
TEST_F(MessageEncodeTest, SignsWithEachDigestAndWithAuthenticatedAttributes) {
    BYTE utcTime[] = {0x17, 0x0D, '2', '6', '1', '2', '2', '4', '1', '2', '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB timeValue{sizeof utcTime, utcTime};
    CRYPT_ATTRIBUTE signingTime{const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &timeValue};
    TempDir dir;
    const std::string content = dir.Write("content", std::string("the content"));
    for (const char *oid : {szOID_OIWSEC_sha1, szOID_NIST_sha256, szOID_NIST_sha384, szOID_NIST_sha512})
        for (bool withAttributes : {false, true}) {
            signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(oid);
            signerInfo_.cAuthAttr = withAttributes ? 1 : 0;
            signerInfo_.rgAuthAttr = withAttributes ? &signingTime : nullptr;
            HCRYPTMSG message = Open();
            ASSERT_NE(message, nullptr) << oid;
            ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("the content"), 11, TRUE));
            const Bytes encoded = Content(message);
            CryptMsgClose(message);
            EXPECT_TRUE(OpensslVerifies(dir, encoded, content)) << oid << " " << withAttributes;
            std::string text;
            ASSERT_EQ(test::Run("openssl cms -cmsout -print -inform DER -in '" + dir.Write("m.p7s", encoded) + "'", &text), 0);
            EXPECT_EQ(text.find("messageDigest") != std::string::npos, withAttributes) << oid;
            EXPECT_EQ(text.find("signingTime") != std::string::npos, withAttributes) << oid;
            EXPECT_EQ(text.find("1.2.840.113549.1.9.3") != std::string::npos, withAttributes) << oid;
        }
}

// Decoded again, the message gives back its signer's digest algorithm and
// signed attributes, as the platform lays them out: records, then what they
// point at, in one block.
TEST_F(MessageEncodeTest, DecodedMessageGivesBackTheDigestAndSignedAttributes) {
    BYTE utcTime[] = {0x17, 0x0D, '2', '6', '1', '2', '2', '4', '1', '2', '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB timeValue{sizeof utcTime, utcTime};
    CRYPT_ATTRIBUTE signingTime{const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &timeValue};
    auto decoded = [&](bool withAttributes) {
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
        signerInfo_.cAuthAttr = withAttributes ? 1 : 0;
        signerInfo_.rgAuthAttr = withAttributes ? &signingTime : nullptr;
        HCRYPTMSG message = Open();
        EXPECT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("x"), 1, TRUE));
        const Bytes encoded = Content(message);
        CryptMsgClose(message);
        HCRYPTMSG decoder = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(decoder, encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
        return decoder;
    };
    HCRYPTMSG decoder = decoded(true);
    DWORD size = 0;
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, nullptr, &size));
    Bytes block(size);
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, block.data(), &size));
    EXPECT_STREQ(reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER *>(block.data())->pszObjId, szOID_NIST_sha256);

    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size));
    DWORD small = size - 1;
    block.assign(size, 0);
    EXPECT_FALSE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block.data(), &small));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block.data(), &size));
    const auto *attributes = reinterpret_cast<const CRYPT_ATTRIBUTES *>(block.data());
    ASSERT_EQ(attributes->cAttr, 3u);
    std::vector<std::string> oids;
    for (DWORD i = 0; i < attributes->cAttr; ++i) {
        const CRYPT_ATTRIBUTE &attribute = attributes->rgAttr[i];
        oids.push_back(attribute.pszObjId);
        ASSERT_EQ(attribute.cValue, 1u);
        if (oids.back() == "1.2.840.113549.1.9.5") {
            EXPECT_EQ(Bytes(attribute.rgValue[0].pbData, attribute.rgValue[0].pbData + attribute.rgValue[0].cbData),
                      Bytes(utcTime, utcTime + sizeof utcTime));
        }
    }
    std::sort(oids.begin(), oids.end());
    EXPECT_EQ(oids, (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5"}));
    CryptMsgClose(decoder);

    decoder = decoded(false);
    EXPECT_FALSE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_ATTRIBUTES_MISSING);
    EXPECT_FALSE(CryptMsgGetParam(decoder, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 1, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
    CryptMsgClose(decoder);
}

// Certificates added to a decoded message come out in its encoding again;
// the signature still verifies, since the set of certificates is not signed.
TEST_F(MessageEncodeTest, CertificatesAddedToADecodedMessageAreEncodedWithIt) {
    HCRYPTMSG message = Open();
    ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("abc"), 3, TRUE));
    const Bytes encoded = Content(message);
    CryptMsgClose(message);
    ImportedSigner other(MakeIdentity());
    HCRYPTMSG decoder = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(decoder, encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
    CERT_BLOB added{other.cert()->cbCertEncoded, other.cert()->pbCertEncoded};
    ASSERT_TRUE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &added));
    ASSERT_TRUE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &added));  // already there: no change
    BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    CERT_BLOB bad{sizeof garbage, garbage};
    EXPECT_FALSE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &bad));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    DWORD size = 0;
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_ENCODED_MESSAGE, 0, nullptr, &size));
    Bytes again(size);
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_ENCODED_MESSAGE, 0, again.data(), &size));
    again.resize(size);
    CryptMsgClose(decoder);
    TempDir dir;
    EXPECT_TRUE(OpensslVerifies(dir, again, dir.Write("content", std::string("abc"))));
    std::string printed;
    ASSERT_EQ(test::Run("openssl pkcs7 -inform DER -print_certs -noout -in '" + dir.Write("again.p7s", again) + "'",
                        &printed),
              0);
    std::size_t subjects = 0;
    for (std::size_t at = printed.find("subject="); at != std::string::npos; at = printed.find("subject=", at + 1))
        ++subjects;
    EXPECT_EQ(subjects, 2u) << printed;
}

// A thread decodes one message several times in turn; each decoding starts
// from the message's own bytes, whatever an earlier one added to it.
TEST_F(MessageEncodeTest, EachDecodingSeesOnlyTheMessagesOwnCertificates) {
    HCRYPTMSG message = Open();
    ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("abc"), 3, TRUE));
    const Bytes encoded = Content(message);
    CryptMsgClose(message);
    ImportedSigner other(MakeIdentity());
    auto encodedSize = [&](bool add) {
        HCRYPTMSG decoder = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(decoder, encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
        CERT_BLOB added{other.cert()->cbCertEncoded, other.cert()->pbCertEncoded};
        if (add) {
            EXPECT_TRUE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &added));
        }
        DWORD size = 0;
        EXPECT_TRUE(CryptMsgGetParam(decoder, CMSG_ENCODED_MESSAGE, 0, nullptr, &size));
        CryptMsgClose(decoder);
        return size;
    };
    const DWORD own = encodedSize(false), grown = own + other.cert()->cbCertEncoded;
    EXPECT_EQ(encodedSize(false), own);
    EXPECT_GE(encodedSize(true), grown);  // the set's length may take more bytes
    EXPECT_EQ(encodedSize(false), own);
    const DWORD again = encodedSize(true);
    EXPECT_GE(again, grown);
    EXPECT_EQ(encodedSize(true), again);
}

TEST_F(MessageEncodeTest, MalformedAuthenticatedAttributesAreRefused) {
    BYTE value[] = {0x05, 0x00};
    CRYPT_ATTR_BLOB blob{sizeof value, value};
    struct Case {
        const char *oid;
        DWORD values;
        PCRYPT_ATTR_BLOB blobs;
    };
    for (const Case &c : {Case{"1.2.3", 0, &blob}, Case{"not an oid", 1, &blob}, Case{"1", 1, &blob},
                          Case{"1.2.3", 1, nullptr}, Case{nullptr, 1, &blob}}) {
        CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>(c.oid), c.values, c.blobs};
        signerInfo_.cAuthAttr = 1;
        signerInfo_.rgAuthAttr = &attribute;
        SetLastError(0);
        EXPECT_EQ(Open(), nullptr) << (c.oid ? c.oid : "(null)");
        EXPECT_EQ(GetLastError(), E_INVALIDARG);
    }
}

TEST_F(MessageEncodeTest, DigestIdentifierOrSignatureIdentifierGiveTheSameMessage) {
    const BYTE content[] = "abc";
    Bytes encoded[2];
    const char *oids[] = {szOID_RSA_SHA1RSA, szOID_OIWSEC_sha1};
    for (int i = 0; i < 2; ++i) {
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(oids[i]);
        HCRYPTMSG message = Open();
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(CryptMsgUpdate(message, content, 3, TRUE));
        encoded[i] = Content(message);
        CryptMsgClose(message);
    }
    EXPECT_FALSE(encoded[0].empty());
    EXPECT_EQ(encoded[0], encoded[1]);
}

TEST_F(MessageEncodeTest, UpdatesEndWithTheFinalOne) {
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    const BYTE content[] = "abcdef";
    ASSERT_TRUE(CryptMsgUpdate(message, content, 3, FALSE));
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &size));  // not signed yet
    EXPECT_EQ(GetLastError(), CRYPT_E_MSG_ERROR);
    ASSERT_TRUE(CryptMsgUpdate(message, content + 3, 0, FALSE));
    ASSERT_TRUE(CryptMsgUpdate(message, content + 3, 3, TRUE));
    EXPECT_FALSE(CryptMsgUpdate(message, content, 1, FALSE));
    EXPECT_EQ(GetLastError(), CRYPT_E_MSG_ERROR);
    TempDir dir;
    EXPECT_TRUE(OpensslVerifies(dir, Content(message), dir.Write("content", std::string("abcdef"))));
    CryptMsgClose(message);
}

TEST_F(MessageEncodeTest, ContentQueryCopiesOnlyIntoABufferThatFits) {
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("x"), 1, TRUE));
    DWORD needed = 0;
    ASSERT_TRUE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &needed));
    Bytes out(needed, 0xEE);
    DWORD cell = needed - 1;
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, out.data(), &cell));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(cell, needed);
    EXPECT_EQ(out[0], 0xEE);
    cell = needed + 10;
    EXPECT_TRUE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, out.data(), &cell));
    EXPECT_EQ(cell, needed);
    EXPECT_EQ(out[0], 0x30);
    CryptMsgClose(message);
}

TEST_F(MessageEncodeTest, MessageKeepsItsKeyWhenTheCallerReleasesTheHandleEarly) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE own = 0;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer_->cert(), 0, nullptr, &own, nullptr, nullptr));
    signerInfo_.hCryptProv = own;
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(CryptReleaseContext(own, 0));
    EXPECT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("x"), 1, TRUE));
    EXPECT_FALSE(Content(message).empty());
    CryptMsgClose(message);
    EXPECT_EQ(seam::Live(seam::Kind::Key), 1);  // the cached one only
}

TEST_F(MessageEncodeTest, StoreOfTheMessageHoldsItsCertificates) {
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message);
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                                      signer_->cert()->pCertInfo, nullptr);
    EXPECT_NE(found, nullptr);
    CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    CryptMsgClose(message);
}

}  // namespace
}  // namespace korvane::test
