// Detached signed messages opened for encoding, at the platform's own
// interface: the records it accepts, the update sequence, the content query,
// and the signature algorithms the signer record's CMS fields name.
#define CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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

// Fixture that builds one valid signer record and one valid message record. A test changes the
// field it is about and calls Open(), so a refusal can be traced to that change alone.
class MessageEncodeTest : public SeamTest {
protected:
    void SetUp() override {
        SeamTest::SetUp();
        signer_ = std::make_unique<ImportedSigner>();
        // The cache flag ties the key handle to the certificate context, so the fixture never
        // releases key_ itself; it goes when signer_ does.
        ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer_->cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key_,
                                                      nullptr, nullptr));
        // Zeroing matters because the record is passed at its full size, CMS fields included. A
        // null signature algorithm leaves the choice to the key's default, PKCS #1 v1.5 for RSA,
        // and zero counts mean no attributes.
        std::memset(&signerInfo_, 0, sizeof signerInfo_);
        signerInfo_.cbSize = sizeof signerInfo_;
        signerInfo_.pCertInfo = signer_->cert()->pCertInfo;
        signerInfo_.hCryptProv = key_;
        signerInfo_.dwKeySpec = AT_KEYEXCHANGE;
        // This is a signature identifier standing where a digest is expected. It is accepted as
        // SHA-1, and a test below checks that it gives the same message as the digest's own
        // identifier.
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA1RSA);
        certBlob_ = CERT_BLOB{signer_->cert()->cbCertEncoded, signer_->cert()->pbCertEncoded};
        std::memset(&info_, 0, sizeof info_);
        info_.cbSize = sizeof info_;
        info_.cSigners = 1;
        // info_ holds pointers to signerInfo_ and certBlob_, not copies, so a test can edit those
        // members in place and the next Open() sees the change.
        info_.rgSigners = &signerInfo_;
        info_.cCertEncoded = 1;
        info_.rgCertEncoded = &certBlob_;
    }
    void TearDown() override {
        // The certificate and its cached key must be gone before the base class tears down, so
        // this order has to stay.
        signer_.reset();
        SeamTest::TearDown();
    }
    HCRYPTMSG Open() { return CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info_, nullptr, nullptr); }
    // Asks for the size first, then fetches the bytes. Either call failing gives an empty result,
    // so tests read empty() as "there is no signed content".
    Bytes Content(HCRYPTMSG message) {
        DWORD size = 0;
        if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &size)) return {};
        Bytes out(size);
        if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, out.data(), &size)) return {};
        return out;
    }

    std::unique_ptr<ImportedSigner> signer_;
    // Borrowed from the certificate's cache, and valid only while signer_ lives.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key_ = 0;
    CMSG_SIGNER_ENCODE_INFO signerInfo_;
    CERT_BLOB certBlob_;
    CMSG_SIGNED_ENCODE_INFO info_;
};

TEST_F(MessageEncodeTest, RecordsOfOtherSizesAreRefused) {
    // The table below uses literal sizes, so they are pinned here: 96 bytes is the signer record
    // up to SignerId, 168 the whole of it, 48 the message record. With pointers of another width
    // the condition is true without checking anything.
    static_assert(sizeof(void *) != 8 || (offsetof(CMSG_SIGNER_ENCODE_INFO, SignerId) == 96 &&
                                          sizeof(CMSG_SIGNER_ENCODE_INFO) == 168 &&
                                          sizeof(CMSG_SIGNED_ENCODE_INFO) == 48),
                  "the x86-64 layout, with and without the signer's CMS fields");
    struct Case {
        DWORD signedSize, signerSize;
    };
    // The first three cases keep a good signer size and spoil the message record's; the other five
    // do the reverse. 104 lies between the two accepted signer sizes, and 167 and 169 sit either
    // side of 168, so a size must match exactly and a minimum or range check would not pass.
    for (const Case &c : {Case{28, 96}, Case{0, 96}, Case{49, 96}, Case{48, 48}, Case{48, 0}, Case{48, 104},
                          Case{48, 167}, Case{48, 169}}) {
        info_.cbSize = c.signedSize;
        signerInfo_.cbSize = c.signerSize;
        // Cleared in each round, otherwise the error left by the previous case would satisfy the
        // check below.
        SetLastError(0);
        EXPECT_EQ(Open(), nullptr) << c.signedSize << "/" << c.signerSize;
        EXPECT_EQ(GetLastError(), E_INVALIDARG);
    }
}

TEST_F(MessageEncodeTest, OnlyDetachedMessagesWithAKnownDigestOpen) {
    // Flags of zero ask for a message that carries its content; the record itself is valid, so
    // only the missing detached flag can cause the refusal.
    EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info_, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    // Now the flag is right and the digest is not, and the error differs: an unknown algorithm is
    // told apart from a bad argument.
    signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.2.840.113549.2.5");  // MD5
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
}

// Each digest, with and without authenticated attributes: OpenSSL verifies
// the message, and with attributes finds the content type, the message
// digest the message adds and the caller's own (a signing time).
TEST_F(MessageEncodeTest, SignsWithEachDigestAndWithAuthenticatedAttributes) {
    // Attribute values are handed over already encoded: a tag byte, then the length 0x0D for the
    // 13 characters that follow. Changing the text's length means changing that byte too.
    BYTE utcTime[] = {0x17, 0x0D, '2', '6', '1', '2', '2', '4', '1', '2', '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB timeValue{sizeof utcTime, utcTime};
    CRYPT_ATTRIBUTE signingTime{const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &timeValue};
    TempDir dir;
    // The signature is detached, so OpenSSL needs the content from a file. It must hold the same
    // 11 bytes that are passed to CryptMsgUpdate, without a terminating null.
    const std::string content = dir.Write("content", std::string("the content"));
    for (const char *oid : {szOID_OIWSEC_sha1, szOID_NIST_sha256, szOID_NIST_sha384, szOID_NIST_sha512})
        for (bool withAttributes : {false, true}) {
            signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(oid);
            // Count and pointer are set together in both directions, because signerInfo_ carries
            // over from the previous round.
            signerInfo_.cAuthAttr = withAttributes ? 1 : 0;
            signerInfo_.rgAuthAttr = withAttributes ? &signingTime : nullptr;
            HCRYPTMSG message = Open();
            ASSERT_NE(message, nullptr) << oid;
            ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("the content"), 11, TRUE));
            // The bytes are copied out while the handle is open; everything after the close works
            // on this copy.
            const Bytes encoded = Content(message);
            CryptMsgClose(message);
            EXPECT_TRUE(OpensslVerifies(dir, encoded, content)) << oid << " " << withAttributes;
            std::string text;
            ASSERT_EQ(test::Run("openssl cms -cmsout -print -inform DER -in '" + dir.Write("m.p7s", encoded) + "'", &text), 0);
            // Comparing with withAttributes checks both ways: the names must be there when
            // attributes were asked for, and absent when they were not, so the message must not
            // add its own attributes uninvited.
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
    // Encodes and signs a one-byte message, then returns an open decoder fed with it, which the
    // caller has to close. The detached content is not supplied, since these queries read the
    // signer information and verify nothing.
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
    // The record sits at the start of the block and its pszObjId points further into the same
    // block, so block must not be moved or resized while the record is in use.
    EXPECT_STREQ(reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER *>(block.data())->pszObjId, szOID_NIST_sha256);

    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size));
    // One byte too few, kept in a variable of its own so that size still holds the full length for
    // the call that should succeed.
    DWORD small = size - 1;
    // The block still has the length of the algorithm query, so it is resized for the attributes
    // before anything is written to it.
    block.assign(size, 0);
    EXPECT_FALSE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block.data(), &small));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, block.data(), &size));
    const auto *attributes = reinterpret_cast<const CRYPT_ATTRIBUTES *>(block.data());
    // One attribute came from the caller, the signing time; the content type and the message
    // digest are added on signing.
    ASSERT_EQ(attributes->cAttr, 3u);
    std::vector<std::string> oids;
    for (DWORD i = 0; i < attributes->cAttr; ++i) {
        const CRYPT_ATTRIBUTE &attribute = attributes->rgAttr[i];
        oids.push_back(attribute.pszObjId);
        // Must be fatal, as rgValue[0] is read just below.
        ASSERT_EQ(attribute.cValue, 1u);
        if (oids.back() == "1.2.840.113549.1.9.5") {
            EXPECT_EQ(Bytes(attribute.rgValue[0].pbData, attribute.rgValue[0].pbData + attribute.rgValue[0].cbData),
                      Bytes(utcTime, utcTime + sizeof utcTime));
        }
    }
    // The attributes are a set, and their order in the encoding is not what is tested here.
    // Sorting makes the comparison independent of it.
    std::sort(oids.begin(), oids.end());
    EXPECT_EQ(oids, (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5"}));
    CryptMsgClose(decoder);

    decoder = decoded(false);
    // Signed without attributes, the query fails at the size step already, with an error of its
    // own instead of an empty list.
    EXPECT_FALSE(CryptMsgGetParam(decoder, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_ATTRIBUTES_MISSING);
    // The message has one signer, so index 0 is the last valid one and 1 is just past it.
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
    // A second identity, so that the added certificate is not the signer's own, which the message
    // carries already.
    ImportedSigner other(MakeIdentity());
    HCRYPTMSG decoder = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(decoder, encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
    CERT_BLOB added{other.cert()->cbCertEncoded, other.cert()->pbCertEncoded};
    ASSERT_TRUE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &added));
    ASSERT_TRUE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &added));  // already there: no change
    // Well-formed DER, a sequence around one small integer, but no certificate. The refusal
    // therefore has to come from the structure and not from a broken length.
    BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    CERT_BLOB bad{sizeof garbage, garbage};
    EXPECT_FALSE(CryptMsgControl(decoder, 0, CMSG_CTRL_ADD_CERT, &bad));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    DWORD size = 0;
    // Read after the refused addition, so the checks below also show that the failure left the
    // message usable and unchanged.
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_ENCODED_MESSAGE, 0, nullptr, &size));
    Bytes again(size);
    ASSERT_TRUE(CryptMsgGetParam(decoder, CMSG_ENCODED_MESSAGE, 0, again.data(), &size));
    // The second call reports the bytes really written; trimming to that keeps any unused tail out
    // of the file given to OpenSSL.
    again.resize(size);
    CryptMsgClose(decoder);
    TempDir dir;
    EXPECT_TRUE(OpensslVerifies(dir, again, dir.Write("content", std::string("abc"))));
    std::string printed;
    ASSERT_EQ(test::Run("openssl pkcs7 -inform DER -print_certs -noout -in '" + dir.Write("again.p7s", again) + "'",
                        &printed),
              0);
    // OpenSSL prints one subject line for each certificate. Two are expected, the signer's and the
    // added one; a repeated addition that was not recognised would make it three.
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
    // Opens a fresh decoder over the same bytes, adds the second certificate if asked, and returns
    // the size of the encoding. A size is enough, because a certificate carried over from an
    // earlier decoding would make the result larger.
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
    // own is the size with nothing added. An addition must grow it by at least the certificate's
    // bytes; DER lengths may widen as well, for example from two bytes to three when the contents
    // pass 255, hence the GE checks below.
    const DWORD own = encodedSize(false), grown = own + other.cert()->cbCertEncoded;
    EXPECT_EQ(encodedSize(false), own);
    EXPECT_GE(encodedSize(true), grown);  // the set's length may take more bytes
    // This is the check that matters most: a plain decoding straight after one that added a
    // certificate must be back at the original size.
    EXPECT_EQ(encodedSize(false), own);
    const DWORD again = encodedSize(true);
    EXPECT_GE(again, grown);
    // Two additions in a row must agree exactly, so the second neither stacks on the first nor
    // finds its certificate already there and skips it at a different size.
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
    // Each case has one fault: no values, text that is not an identifier, an identifier with a
    // single arc, a count of one without an array, and a null identifier. They are all refused at
    // the open, before any content is hashed.
    for (const Case &c : {Case{"1.2.3", 0, &blob}, Case{"not an oid", 1, &blob}, Case{"1", 1, &blob},
                          Case{"1.2.3", 1, nullptr}, Case{nullptr, 1, &blob}}) {
        CRYPT_ATTRIBUTE attribute{const_cast<LPSTR>(c.oid), c.values, c.blobs};
        signerInfo_.cAuthAttr = 1;
        signerInfo_.rgAuthAttr = &attribute;
        SetLastError(0);
        // Streaming a null char pointer is not allowed, so the null case prints a placeholder.
        EXPECT_EQ(Open(), nullptr) << (c.oid ? c.oid : "(null)");
        EXPECT_EQ(GetLastError(), E_INVALIDARG);
    }
}

TEST_F(MessageEncodeTest, DigestIdentifierOrSignatureIdentifierGiveTheSameMessage) {
    const BYTE content[] = "abc";
    Bytes encoded[2];
    const char *oids[] = {szOID_RSA_SHA1RSA, szOID_OIWSEC_sha1};
    // Byte equality can be expected because PKCS #1 v1.5 signatures are deterministic and no
    // attributes are signed. With PSS or ECDSA, which normally use fresh random values, two runs
    // would differ.
    for (int i = 0; i < 2; ++i) {
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(oids[i]);
        HCRYPTMSG message = Open();
        ASSERT_NE(message, nullptr);
        ASSERT_TRUE(CryptMsgUpdate(message, content, 3, TRUE));
        encoded[i] = Content(message);
        CryptMsgClose(message);
    }
    // Content() returns an empty result on failure, and two failures would compare equal, so one
    // side is checked first.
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
    // An empty update that is not final is accepted; it neither ends the message nor changes what
    // is signed.
    ASSERT_TRUE(CryptMsgUpdate(message, content + 3, 0, FALSE));
    ASSERT_TRUE(CryptMsgUpdate(message, content + 3, 3, TRUE));
    // After the final update no more data is taken. The verification below shows that this refused
    // call did not disturb the finished message, and that "abc" and "def" were signed as one run
    // of six bytes.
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
    // Filled with a marker value so that a write to the first byte by the failing call would show.
    Bytes out(needed, 0xEE);
    DWORD cell = needed - 1;
    EXPECT_FALSE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, out.data(), &cell));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // On failure the cell is raised to the size needed, so a caller can allocate and try again
    // without a separate size query.
    EXPECT_EQ(cell, needed);
    EXPECT_EQ(out[0], 0xEE);
    // With a buffer larger than needed, the cell has to come down to the number of bytes written.
    cell = needed + 10;
    EXPECT_TRUE(CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, out.data(), &cell));
    EXPECT_EQ(cell, needed);
    // The marker is gone: 0x30 is the DER sequence tag that opens the message.
    EXPECT_EQ(out[0], 0x30);
    CryptMsgClose(message);
}

TEST_F(MessageEncodeTest, MessageKeepsItsKeyWhenTheCallerReleasesTheHandleEarly) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE own = 0;
    // Without the cache flag this is a separate handle that the caller owns and has to release.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer_->cert(), 0, nullptr, &own, nullptr, nullptr));
    signerInfo_.hCryptProv = own;
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    // Released between open and signing, which happens at the final update. The message must have
    // taken its own hold on the key at the open, or the update below would have no key to sign
    // with.
    ASSERT_TRUE(CryptReleaseContext(own, 0));
    EXPECT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("x"), 1, TRUE));
    EXPECT_FALSE(Content(message).empty());
    CryptMsgClose(message);
    // Checked after the close, so it also shows that the message gave up its hold; what remains is
    // the fixture's handle.
    EXPECT_EQ(seam::Live(seam::Kind::Key), 1);  // the cached one only
}

TEST_F(MessageEncodeTest, StoreOfTheMessageHoldsItsCertificates) {
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    // No update has been made yet: the certificates come from the record given at the open, so the
    // store can be filled before anything is signed.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message);
    ASSERT_NE(store, nullptr);
    // This kind of search matches the issuer and serial number in the certificate information, so
    // it finds the signer's certificate and not merely some certificate.
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                                      signer_->cert()->pCertInfo, nullptr);
    EXPECT_NE(found, nullptr);
    CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    CryptMsgClose(message);
}

TEST_F(MessageEncodeTest, RecordWithoutTheCmsFieldsSignsWithPkcs1) {
    // The shorter of the two accepted sizes, 96 bytes on x86-64, which ends just before the CMS
    // fields.
    signerInfo_.cbSize = offsetof(CMSG_SIGNER_ENCODE_INFO, SignerId);
    // Reading this field would be noticed: an ECDSA SHA-256 identifier fits neither the SHA-1
    // digest set by the fixture nor the RSA key.
    signerInfo_.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_ECDSA_SHA256);  // past its size: unread
    TempDir dir;
    const std::string content = dir.Write("content", std::string("x"));
    HCRYPTMSG message = Open();
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("x"), 1, TRUE));
    EXPECT_TRUE(OpensslVerifies(dir, Content(message), content));
    CryptMsgClose(message);
}

// A signer whose PKCS#12 file openssl makes with the given key options.
Bytes Pkcs12WithKey(const TempDir &dir, const std::string &keyOptions) {
    // The commands are chained with &&, so a failure in any of them gives a non-zero result and
    // the caller gets empty bytes. The key is left unencrypted in k.pem so that the export can
    // read it without a prompt.
    const std::string command = "cd '" + dir.path() + "' && openssl req -x509 " + keyOptions +
                                " -nodes -keyout k.pem -out c.pem -days 2 -subj /CN=Signer 2>/dev/null && "
                                "openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass:pw -out k.p12";
    if (test::Run(command) != 0) return {};
    return ReadAll(dir.File("k.p12"));
}

// Keys of each type sign with the algorithm the record names, and what they
// sign verifies in OpenSSL and in the layer; the identifier in the signer
// information is the algorithm's.
TEST_F(MessageEncodeTest, EcAndPssKeysSignWithTheAlgorithmTheRecordNames) {
    struct Case {
        const char *name, *keyOptions, *digest, *algorithm, *printed;
    };
    // The algorithm is named either by the key type, leaving the digest to HashAlgorithm, or by a
    // signature identifier that includes the digest. For example, the P-256 key with SHA-512 must
    // come out as ecdsa-with-SHA512, so the digest follows the record and not the curve.
    const Case cases[] = {
        {"EC P-256, the key's identifier", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", szOID_NIST_sha256,
         szOID_ECC_PUBLIC_KEY, "ecdsa-with-SHA256"},
        {"EC P-384, the signature's identifier", "-newkey ec -pkeyopt ec_paramgen_curve:P-384", szOID_NIST_sha384,
         szOID_ECDSA_SHA384, "ecdsa-with-SHA384"},
        {"EC P-256, SHA-512", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", szOID_NIST_sha512, szOID_ECC_PUBLIC_KEY,
         "ecdsa-with-SHA512"},
        {"RSA-PSS key", "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048", szOID_NIST_sha256, szOID_RSA_SSA_PSS,
         "rsassaPss"},
        {"RSA key, PSS padding, SHA-384", "-newkey rsa:2048", szOID_NIST_sha384, szOID_RSA_SSA_PSS, "rsassaPss"},
    };
    BYTE utcTime[] = {0x17, 0x0D, '2', '6', '1', '2', '2', '4', '1', '2', '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB timeValue{sizeof utcTime, utcTime};
    CRYPT_ATTRIBUTE signingTime{const_cast<LPSTR>("1.2.840.113549.1.9.5"), 1, &timeValue};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string content = dir.Write("content", std::string("the content"));
        ImportedSigner signer(Pkcs12WithKey(dir, c.keyOptions), u"pw");
        ASSERT_NE(signer.cert(), nullptr);
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        DWORD keySpec = 0;
        // The allow flag lets keys the classic providers cannot hold come back as CNG handles;
        // keySpec tells which kind was returned.
        ASSERT_TRUE(CryptAcquireCertificatePrivateKey(signer.cert(),
                                                      CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG,
                                                      nullptr, &key, &keySpec, nullptr));
        // The plain RSA key is the one expected as a classic handle; the EC and RSA-PSS keys are
        // expected as CNG handles.
        EXPECT_EQ(keySpec == CERT_NCRYPT_KEY_SPEC, std::string(c.keyOptions) != "-newkey rsa:2048");
        // The records are pointed at this round's signer, which is destroyed at the end of the
        // loop body. All of these fields have to be set again in each round before Open().
        signerInfo_.pCertInfo = signer.cert()->pCertInfo;
        signerInfo_.hCryptProv = key;
        signerInfo_.dwKeySpec = keySpec;
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(c.digest);
        signerInfo_.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(c.algorithm);
        signerInfo_.cAuthAttr = 1;
        signerInfo_.rgAuthAttr = &signingTime;
        certBlob_ = CERT_BLOB{signer.cert()->cbCertEncoded, signer.cert()->pbCertEncoded};
        HCRYPTMSG message = Open();
        ASSERT_NE(message, nullptr) << std::hex << GetLastError();
        ASSERT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("the content"), 11, TRUE))
            << std::hex << GetLastError();
        const Bytes encoded = Content(message);
        CryptMsgClose(message);
        EXPECT_TRUE(OpensslVerifies(dir, encoded, content));
        std::string text;
        ASSERT_EQ(test::Run("openssl cms -cmsout -print -inform DER -in '" + dir.Write("m.p7s", encoded) + "'", &text), 0);
        EXPECT_NE(text.find(c.printed), std::string::npos) << text;

        HCRYPTMSG decoded = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        ASSERT_NE(decoded, nullptr);
        // The order counts for a detached message: the first final update completes the encoded
        // message, and the second supplies the content it was signed over. Only then can the
        // signature be checked.
        ASSERT_TRUE(CryptMsgUpdate(decoded, encoded.data(), static_cast<DWORD>(encoded.size()), TRUE));
        ASSERT_TRUE(CryptMsgUpdate(decoded, reinterpret_cast<const BYTE *>("the content"), 11, TRUE));
        EXPECT_TRUE(CryptMsgControl(decoded, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer.cert()->pCertInfo))
            << std::hex << GetLastError();
        CryptMsgClose(decoded);
    }
}

// What the layer cannot sign is refused with its own last error, at the open
// for the record and at the final update for the key, holding nothing after.
TEST_F(MessageEncodeTest, SignatureAlgorithmsTheKeyOrRecordDoNotFitAreRefused) {
    TempDir dir;
    ImportedSigner ec(Pkcs12WithKey(dir, "-newkey ec -pkeyopt ec_paramgen_curve:P-256"), u"pw");
    ASSERT_NE(ec.cert(), nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE ecKey = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(ec.cert(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &ecKey, nullptr,
                                                   nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY)) << "an EC key for a caller of the classic providers";
    // The same key is available once the caller says it can take a CNG handle. It is cached with
    // the certificate, so ec has to outlive its use below.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(ec.cert(), CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG,
                                                  nullptr, &ecKey, nullptr, nullptr));

    // These parameters agree with each other, SHA-384 throughout and a salt of 48 bytes, its
    // digest length. The only mismatch is with the record's own digest, SHA-256.
    CRYPT_RSA_SSA_PSS_PARAMETERS otherHash{};
    otherHash.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha384);
    otherHash.MaskGenAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_MGF1);
    otherHash.MaskGenAlgorithm.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha384);
    otherHash.dwSaltLength = 48;
    otherHash.dwTrailerField = PKCS_RSA_SSA_PSS_TRAILER_FIELD_BC;
    struct AtOpen {
        const char *name, *algorithm;
        void *parameters;
        DWORD idChoice, lastError;
    };
    for (const AtOpen &c : {AtOpen{"an algorithm the layer does not know", "1.2.840.10040.4.3", nullptr, 0,
                                   static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO)},
                            AtOpen{"ECDSA with another digest", szOID_ECDSA_SHA384, nullptr, 0,
                                   static_cast<DWORD>(E_INVALIDARG)},
                            AtOpen{"PSS parameters of another digest", szOID_RSA_SSA_PSS, &otherHash, 0,
                                   static_cast<DWORD>(E_INVALIDARG)},
                            AtOpen{"a signer named by its key identifier", nullptr, nullptr, CERT_ID_KEY_IDENTIFIER,
                                   static_cast<DWORD>(E_INVALIDARG)}}) {
        SCOPED_TRACE(c.name);
        signerInfo_.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
        signerInfo_.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(c.algorithm);
        signerInfo_.pvHashEncryptionAuxInfo = c.parameters;
        signerInfo_.SignerId.dwIdChoice = c.idChoice;
        SetLastError(0);
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(GetLastError(), c.lastError);
    }
    // The last case leaves the key identifier choice set, and with it the opens below would be
    // refused before the key was looked at.
    signerInfo_.pvHashEncryptionAuxInfo = nullptr;
    signerInfo_.SignerId.dwIdChoice = 0;

    struct AtSigning {
        const char *name;
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key;
        const char *algorithm;
    };
    // The record is consistent in each of these, still with SHA-256 from the loop above, so the
    // open succeeds; the key's type is compared with the algorithm only when signing.
    for (const AtSigning &c : {AtSigning{"ECDSA with an RSA key", key_, szOID_ECC_PUBLIC_KEY},
                               AtSigning{"PSS with an EC key", ecKey, szOID_RSA_SSA_PSS},
                               AtSigning{"PKCS #1 v1.5 with an EC key", ecKey, nullptr}}) {
        SCOPED_TRACE(c.name);
        signerInfo_.hCryptProv = c.key;
        signerInfo_.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(c.algorithm);
        HCRYPTMSG message = Open();
        ASSERT_NE(message, nullptr);
        SetLastError(0);
        EXPECT_FALSE(CryptMsgUpdate(message, reinterpret_cast<const BYTE *>("x"), 1, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
        // A failed signing must not leave a partial message to be read.
        EXPECT_TRUE(Content(message).empty());
        CryptMsgClose(message);
    }
    // Counts messages still alive after the refused opens and the failed signings; an open that
    // fails must free whatever it had set up.
    EXPECT_EQ(seam::Live(seam::Kind::Message), 0);
}

}  // namespace
}  // namespace korvane::test
