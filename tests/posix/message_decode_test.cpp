// Detached decoding messages of the Linux layer: what they accept, what they
// refuse, and that a verdict covers exactly the content fed.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signature_fixtures.h"
#include "posix/test_identity.h"
#include "unsigned_attributes.h"

namespace korvane::test {
namespace {

// Exercises signed messages opened for detached decoding, where the signature and the content it
// covers arrive separately. A case builds a signature, gives it to a new message as one complete
// update, passes the content in later updates, then reads signer parameters or asks for a verdict.
// The fixture's three handles are the shared state: Open and Verify fill them without releasing
// what they held, so Close must come before the next Open. Refusals are told apart by the thread's
// last error, which has to be read before another platform call can replace it.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A message, a signer's info, a store and a certificate, each released by
// the fixture in the platform's order.
class DecodeTest : public SeamTest {
protected:
    // Also covers a test that stops at a failed ASSERT with handles still open; they are released
    // before the base fixture is torn down.
    void TearDown() override {
        Close();
        SeamTest::TearDown();
    }
    // Setting the handles back to null makes a second call harmless: tests close between cases,
    // and TearDown closes once more at the end.
    void Close() {
        if (certificate_) CertFreeCertificateContext(certificate_);
        if (store_) CertCloseStore(store_, 0);
        if (message_) CryptMsgClose(message_);
        certificate_ = nullptr;
        store_ = nullptr;
        message_ = nullptr;
    }
    // The whole signature goes in as one final update; in detached mode that flag ends the
    // signature only, and the content has its own updates and its own final flag. The result is
    // that of the update, so a caller can test a refusal. The message stays open after a refusal
    // and still needs Close.
    BOOL Open(const Bytes &blob) {
        message_ = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        EXPECT_NE(message_, nullptr);
        return CryptMsgUpdate(message_, blob.data(), static_cast<DWORD>(blob.size()), TRUE);
    }
    // The content in updates of at most `piece` bytes; the last one final when asked.
    void Feed(const Bytes &content, std::size_t piece, bool final = true) {
        // The loop body runs at least once, so empty content still makes one update of zero bytes
        // that can carry the final flag. 5000 bytes in pieces of 777 make six full updates (4662
        // bytes) and a last one of 338. A piece of zero would never advance through non-empty
        // content.
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(piece, content.size() - at);
            const bool last = at + n == content.size();
            ASSERT_TRUE(CryptMsgUpdate(message_, content.data() + at, static_cast<DWORD>(n),
                                       last && final ? TRUE : FALSE));
            at += n;
        } while (at < content.size());
    }
    // Asks for the size first, then fills a block of that size. An empty result means the size
    // query failed, and the last error then holds the reason, which Verify passes on. The pointers
    // in the returned CERT_INFO lead into the block itself, so the block must outlive their use.
    std::vector<BYTE> SignerInfo() {
        DWORD size = 0;
        if (!CryptMsgGetParam(message_, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size)) return {};
        std::vector<BYTE> block(size);
        EXPECT_TRUE(CryptMsgGetParam(message_, CMSG_SIGNER_CERT_INFO_PARAM, 0, block.data(), &size));
        return block;
    }
    // 0 when the first signer's certificate in the message verifies it; else the reason.
    DWORD Verify() {
        // Each step needs the one before: the signer's issuer and serial select a certificate from
        // the store made of the message's own certificates, and its public key checks the
        // signature. The first step that fails supplies the returned error. The store and the
        // certificate stay in the fixture for Close, so call this once for each Open.
        std::vector<BYTE> info = SignerInfo();
        if (info.empty()) return GetLastError();
        store_ = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message_);
        if (!store_) return GetLastError();
        certificate_ = CertFindCertificateInStore(store_, kEncoding, 0, CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
        if (!certificate_) return GetLastError();
        return CryptMsgControl(message_, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate_->pCertInfo) ? 0 : GetLastError();
    }

    // Null means nothing is held, which is what Close tests. A test that takes a handle over must
    // set the member to null, or the handle is released twice.
    HCRYPTMSG message_ = nullptr;
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT certificate_ = nullptr;
};

// The digest is kept as OpenSSL's getter function and called only when the case signs. The last
// field decides whether the signature covers signed attributes or the content's digest directly,
// which changes the error for altered content.
struct AlgorithmCase {
    const char *name;
    KeyType key;
    const EVP_MD *(*md)();
    bool attributes;
};

TEST_F(DecodeTest, VerifiesEachAlgorithmOverContentFedInPiecesAndRefusesAChangedByte) {
    const AlgorithmCase cases[] = {
        {"rsa-sha1", KeyType::Rsa2048, EVP_sha1, false},     {"rsa-sha1-attr", KeyType::Rsa2048, EVP_sha1, true},
        {"rsa-sha224", KeyType::Rsa2048, EVP_sha224, false}, {"rsa-sha256-attr", KeyType::Rsa2048, EVP_sha256, true},
        {"rsa-sha384", KeyType::Rsa2048, EVP_sha384, true},  {"rsa-sha512", KeyType::Rsa2048, EVP_sha512, false},
        {"p256-sha256", KeyType::EcP256, EVP_sha256, true},  {"p384-sha384", KeyType::EcP384, EVP_sha384, false},
    };
    const Bytes content = PatternBytes(5000);
    for (const AlgorithmCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Identity id = MakeIdentity({.keyType = c.key});
        const Bytes blob = CmsSign(id, content, {.md = c.md(), .signedAttributes = c.attributes});
        for (std::size_t piece : {std::size_t{5000}, std::size_t{1}, std::size_t{777}}) {
            ASSERT_TRUE(Open(blob));
            Feed(content, piece, piece != 777);  // the verdict does not wait for a final flag
            EXPECT_EQ(Verify(), 0u);
            Close();
        }
        Bytes changed = content;
        // Byte 4321 lies in the second update of the 4096-byte feed below, so the refusal also
        // shows that later pieces count.
        changed[4321] ^= 1;
        ASSERT_TRUE(Open(blob));
        Feed(changed, 4096);
        // With signed attributes the signature covers the attributes, which hold the content's
        // digest: the signature itself still matches and the digest comparison fails. Without them
        // the signature is checked against the content's digest directly, so the signature is what
        // fails.
        EXPECT_EQ(Verify(), c.attributes ? CRYPT_E_HASH_VALUE : NTE_BAD_SIGNATURE);
        Close();
    }
}

TEST_F(DecodeTest, DigestNamedBySignatureAlgorithmInSignerOrOuterSetVerifies) {
    const Identity id = MakeIdentity();
    const Bytes content = PatternBytes(300);
    // Plain RSA names no digest. Put into the signer's field by the last variant, it leaves the
    // outer set as the only place that tells which digest to compute.
    const char *const rsa = "1.2.840.113549.1.1.1";
    struct Naming {
        const char *digest, *withRsa;
        const EVP_MD *(*md)();
    };
    for (const Naming &n : {Naming{"1.3.14.3.2.26", "1.2.840.113549.1.1.5", EVP_sha1},
                            Naming{"2.16.840.1.101.3.4.2.4", "1.2.840.113549.1.1.14", EVP_sha224},
                            Naming{"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11", EVP_sha256},
                            Naming{"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12", EVP_sha384},
                            Naming{"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13", EVP_sha512}}) {
        // The signature does not cover the algorithm fields, so they can be rewritten after
        // signing and the message must still verify.
        const Bytes blob = CmsSign(id, content, {.md = n.md()});
        const Bytes digest = Tlv(0x30, OidItem(n.digest));  // as OpenSSL writes it: no parameters
        const Bytes named = AlgorithmItem(n.withRsa);
        // Occurrence 1 is the outer set, 2 the signer's field.
        const struct {
            const char *where;
            Bytes blob;
        } variants[] = {
            {"both", ReplaceItem(blob, digest, named)},
            {"outer set", ReplaceItem(blob, digest, named, 1)},
            {"signer", ReplaceItem(blob, digest, named, 2)},
            {"outer set only names it", ReplaceItem(blob, digest, AlgorithmItem(rsa), 2)},
        };
        for (const auto &v : variants) {
            SCOPED_TRACE(std::string(n.withRsa) + " in " + v.where);
            // A replacement that matched nothing would leave the message as it was, and the case
            // would pass without testing anything.
            ASSERT_NE(v.blob, blob);
            ASSERT_TRUE(Open(v.blob));
            Feed(content, 100);
            EXPECT_EQ(Verify(), 0u);
            Close();
        }
    }
}

TEST_F(DecodeTest, RefusesGarbageAndTruncationAcceptsTrailingBytes) {
    const Identity id = MakeIdentity();
    const Bytes blob = CmsSign(id, ToBytes("x"));
    struct Case {
        const char *name;
        Bytes bytes;
        DWORD error;  // 0: accepted
    };
    Bytes trailing = blob;
    // The outer length ends the message before these five bytes, so they are not part of it.
    trailing.insert(trailing.end(), {0, 0, 0, 0, 0x42});
    // Input that stops too early and input with the wrong first tag get different errors. The
    // garbage starts with 't' (0x74), not the SEQUENCE tag 0x30, so it fails on its tag. The 0x31
    // case is a well-formed SET holding the integer 0, so only its outer tag is wrong.
    const Case cases[] = {
        {"empty", {}, CRYPT_E_ASN1_EOD},
        {"truncated", Bytes(blob.begin(), blob.end() - 10), CRYPT_E_ASN1_EOD},
        {"header only", Bytes(blob.begin(), blob.begin() + 4), CRYPT_E_ASN1_EOD},
        {"garbage", ToBytes("this is not a signature at all"), CRYPT_E_ASN1_BADTAG},
        {"wrong outer tag", Bytes{0x31, 0x03, 0x02, 0x01, 0x00}, CRYPT_E_ASN1_BADTAG},
        {"trailing bytes", trailing, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BOOL taken = Open(c.bytes);
        EXPECT_EQ(taken, c.error == 0 ? TRUE : FALSE);
        if (!taken) {
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            // Being accepted is not enough: the message with trailing bytes must also verify over
            // the content it was signed for.
            Feed(ToBytes("x"), 1);
            EXPECT_EQ(Verify(), 0u);
        }
        Close();
    }
}

TEST_F(DecodeTest, SignerInfoIsSelfContainedWithLittleEndianSerial) {
    const Identity id = MakeIdentity({.serial = 0x0102A3});
    ASSERT_TRUE(Open(CmsSign(id, ToBytes("abc"))));
    std::vector<BYTE> block = SignerInfo();
    ASSERT_GE(block.size(), sizeof(CERT_INFO));
    CERT_INFO info;
    // The copy gives an aligned CERT_INFO to read, but its pointers still lead into the block. The
    // two issuer checks below rely on that: the name must start after the structure and end within
    // the block.
    std::memcpy(&info, block.data(), sizeof info);
    // DER stores the serial 0x0102A3 with its highest byte first, as 01 02 A3; the platform's
    // structure holds it lowest byte first.
    EXPECT_EQ(Bytes(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData),
              (Bytes{0xA3, 0x02, 0x01}));
    EXPECT_GE(info.Issuer.pbData, block.data() + sizeof(CERT_INFO));
    EXPECT_LE(info.Issuer.pbData + info.Issuer.cbData, block.data() + block.size());
    // One byte too few must be refused, and the size variable then holds the full size needed, so
    // a caller can retry with it.
    DWORD small = static_cast<DWORD>(block.size() - 1);
    EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_CERT_INFO_PARAM, 0, block.data(), &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, block.size());
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_CERT_INFO_PARAM, 1, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
}

TEST_F(DecodeTest, SignerCountFollowsTheLengthConvention) {
    const Identity id = MakeIdentity();
    const Identity second = MakeIdentity({.commonName = "Second Signer"});
    const Bytes content = ToBytes("two signers");
    auto count = [&]() -> DWORD {
        DWORD size = 0;
        EXPECT_TRUE(CryptMsgGetParam(message_, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &size));
        EXPECT_EQ(size, sizeof(DWORD));
        // Serves as both the buffer and its claimed size. One byte is less than a DWORD needs, so
        // the call must refuse it.
        DWORD small = 1;
        EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_COUNT_PARAM, 0, &small, &small));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        // Starts at a value no case expects, so that a count of 0 for the message without signers
        // proves the call wrote it.
        DWORD value = 99;
        size = sizeof value;
        EXPECT_TRUE(CryptMsgGetParam(message_, CMSG_SIGNER_COUNT_PARAM, 0, &value, &size));
        return value;
    };
    ASSERT_TRUE(Open(CmsSign(id, content, {.moreSigners = {&second}})));
    EXPECT_EQ(count(), 2u);
    Close();
    ASSERT_TRUE(Open(CmsSign(id, content, {.noSigners = true})));
    EXPECT_EQ(count(), 0u);
    Close();
    // This message has been given no signature yet, so there is nothing to count, which is a
    // different error from a bad index.
    message_ = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    DWORD size = sizeof(DWORD), value = 0;
    EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_COUNT_PARAM, 0, &value, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_MSG_ERROR);
}

// The signer's signature value, by index, under the length convention; the
// committed fixture's is the value OpenSSL's own signing gives.
TEST_F(DecodeTest, EncryptedDigestIsTheSignersSignatureValue) {
    const std::string data = KORVANE_SOURCE_DIR "/tests/data/";
    const Bytes hex = ReadAll(data + "test-signer-fixed-content.sig.hex");
    const Bytes value = FromHex(std::string(hex.begin(), hex.end()));
    ASSERT_TRUE(Open(ReadAll(data + "test-signer-fixed-content.linux.der")));
    DWORD size = 0;
    EXPECT_TRUE(CryptMsgGetParam(message_, CMSG_ENCRYPTED_DIGEST, 0, nullptr, &size));
    EXPECT_EQ(size, value.size());
    // The fill byte shows whether a refused call wrote anything, and the extra byte is cut off
    // once the call reports the real length.
    Bytes out(size + 1, 0xEE);
    DWORD small = size - 1;
    EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_ENCRYPTED_DIGEST, 0, out.data(), &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, size);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_TRUE(CryptMsgGetParam(message_, CMSG_ENCRYPTED_DIGEST, 0, out.data(), &size));
    out.resize(size);
    EXPECT_EQ(Hex(out), Hex(value));
    EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_ENCRYPTED_DIGEST, 1, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
}

// The whole signer's info says what each of the signer's own parameters
// says: identifier, digest algorithm, signature value, signed attributes,
// and the unsigned ones OpenSSL reads.
TEST_F(DecodeTest, SignerInfoParamHoldsWhatEachSignerParamSays) {
    const Identity id = MakeIdentity();
    const Identity second = MakeIdentity({.commonName = "Second Signer", .keyType = KeyType::EcP256});
    const Bytes content = PatternBytes(700);
    // An OCTET STRING of 300 bytes, long enough to need a two-byte length (0x012C). It is not a
    // real time stamp; the test only compares its bytes.
    const Bytes stamp = Tlv(0x04, Bytes(300, 0x5A));
    const Bytes attributed = CmsSign(id, content, {.md = EVP_sha256(), .signedAttributes = true});
    const std::optional<Bytes> withUnsigned =
        profiles::WithUnsignedAttribute(attributed, profiles::kSignatureTimeStampOid, stamp);
    ASSERT_TRUE(withUnsigned);
    struct Case {
        const char *name;
        Bytes message;
        DWORD signers, unsignedCount;
    };
    const Case cases[] = {
        {"plain", CmsSign(id, content), 1, 0},
        {"signed attributes", attributed, 1, 0},
        {"unsigned attribute", *withUnsigned, 1, 1},
        {"two signers", CmsSign(id, content, {.signedAttributes = true, .moreSigners = {&second}}), 2, 0},
    };
    // Returns an empty block when the message lacks the parameter. For signed attributes that is a
    // normal answer, counted below as zero attributes.
    auto param = [this](DWORD type, DWORD index) {
        DWORD size = 0;
        if (!CryptMsgGetParam(message_, type, index, nullptr, &size)) return std::vector<BYTE>{};
        std::vector<BYTE> block(size);
        EXPECT_TRUE(CryptMsgGetParam(message_, type, index, block.data(), &size));
        block.resize(size);
        return block;
    };
    auto bytes = [](const auto &blob) { return Bytes(blob.pbData, blob.pbData + blob.cbData); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open(c.message));
        // One complete OCTET STRING for each signer, in signer order, taken from the encoded
        // message. This checks the decoded values against the bytes themselves and not only
        // against another parameter.
        const std::vector<Bytes> values = SignatureItems(c.message);
        ASSERT_EQ(values.size(), c.signers);
        for (DWORD i = 0; i < c.signers; ++i) {
            std::vector<BYTE> block = param(CMSG_SIGNER_INFO_PARAM, i);
            ASSERT_GE(block.size(), sizeof(CMSG_SIGNER_INFO));
            // A view into the block, so the block must stay alive and unchanged while the
            // structure is read.
            const auto &info = *reinterpret_cast<const CMSG_SIGNER_INFO *>(block.data());
            // Version 1 is the CMS form that identifies the signer by issuer and serial number,
            // the two fields compared next.
            EXPECT_EQ(info.dwVersion, 1u);
            std::vector<BYTE> certInfo = param(CMSG_SIGNER_CERT_INFO_PARAM, i);
            const auto &cert = *reinterpret_cast<const CERT_INFO *>(certInfo.data());
            EXPECT_EQ(bytes(info.Issuer), bytes(cert.Issuer));
            EXPECT_EQ(bytes(info.SerialNumber), bytes(cert.SerialNumber));
            std::vector<BYTE> hash = param(CMSG_SIGNER_HASH_ALGORITHM_PARAM, i);
            EXPECT_STREQ(info.HashAlgorithm.pszObjId,
                         reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER *>(hash.data())->pszObjId);
            EXPECT_GT(std::strlen(info.HashEncryptionAlgorithm.pszObjId), 0u);
            EXPECT_EQ(Tlv(0x04, bytes(info.EncryptedHash)), values[i]);
            EXPECT_EQ(bytes(info.EncryptedHash), param(CMSG_ENCRYPTED_DIGEST, i));
            std::vector<BYTE> signedAttributes = param(CMSG_SIGNER_AUTH_ATTR_PARAM, i);
            const DWORD signedCount =
                signedAttributes.empty() ? 0 : reinterpret_cast<const CRYPT_ATTRIBUTES *>(signedAttributes.data())->cAttr;
            ASSERT_EQ(info.AuthAttrs.cAttr, signedCount);
            for (DWORD a = 0; a < signedCount; ++a) {
                const CRYPT_ATTRIBUTE &want =
                    reinterpret_cast<const CRYPT_ATTRIBUTES *>(signedAttributes.data())->rgAttr[a];
                const CRYPT_ATTRIBUTE &got = info.AuthAttrs.rgAttr[a];
                EXPECT_STREQ(got.pszObjId, want.pszObjId);
                ASSERT_EQ(got.cValue, want.cValue);
                for (DWORD v = 0; v < got.cValue; ++v) EXPECT_EQ(bytes(got.rgValue[v]), bytes(want.rgValue[v]));
            }
            // The unsigned attribute was added to a message with one signer, so only index 0 can
            // have any.
            ASSERT_EQ(info.UnauthAttrs.cAttr, i == 0 ? c.unsignedCount : 0u);
            if (info.UnauthAttrs.cAttr) {
                EXPECT_STREQ(info.UnauthAttrs.rgAttr[0].pszObjId, "1.2.840.113549.1.9.16.2.14");
                ASSERT_EQ(info.UnauthAttrs.rgAttr[0].cValue, 1u);
                EXPECT_EQ(bytes(info.UnauthAttrs.rgAttr[0].rgValue[0]), stamp);
            }
            // A block one byte short is refused with the size it needs.
            DWORD small = static_cast<DWORD>(block.size() - 1);
            EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, i, block.data(), &small));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
            EXPECT_EQ(small, block.size());
        }
        DWORD size = 0;
        // Signers count from zero, so the number of signers is the first index out of range.
        EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, c.signers, nullptr, &size));
        EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
        Close();
    }
}

TEST_F(DecodeTest, VerificationRefusalsCarryThePlatformsValues) {
    const Identity id = MakeIdentity();
    const Identity other = MakeIdentity({.commonName = "Someone Else"});
    const Bytes content = ToBytes("content");
    ASSERT_TRUE(Open(CmsSign(id, content)));
    Feed(content, 3);
    EXPECT_FALSE(CryptMsgControl(message_, 0, CMSG_CTRL_VERIFY_SIGNATURE, nullptr));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    // A certificate of another identity does not match the signer named in the message, which is
    // reported differently from a signature that fails to verify.
    PCCERT_CONTEXT stranger = CertCreateCertificateContext(kEncoding, other.certDer().data(),
                                                           static_cast<DWORD>(other.certDer().size()));
    EXPECT_FALSE(CryptMsgControl(message_, 0, CMSG_CTRL_VERIFY_SIGNATURE, stranger->pCertInfo));
    EXPECT_EQ(GetLastError(), CRYPT_E_SIGNER_NOT_FOUND);
    CertFreeCertificateContext(stranger);
    Close();

    ASSERT_TRUE(Open(CmsSign(id, content, {.noSigners = true})));
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(message_, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
    Close();

    // The signer's info can still be read, but no certificate came with the message, so the lookup
    // inside Verify is the step that fails.
    ASSERT_TRUE(Open(CmsSign(id, content, {.includeCertificates = false})));
    Feed(content, 100);
    EXPECT_EQ(Verify(), CRYPT_E_NOT_FOUND);
}

TEST_F(DecodeTest, FoundCertificateOutlivesItsStoreAndMessage) {
    const Identity id = MakeIdentity();
    ASSERT_TRUE(Open(CmsSign(id, ToBytes("abc"))));
    Feed(ToBytes("abc"), 3);
    ASSERT_EQ(Verify(), 0u);
    PCCERT_CONTEXT kept = certificate_;
    // The test now owns the certificate: with the member null, Close releases only the store and
    // the message, and the encoded bytes are read after both are gone.
    certificate_ = nullptr;
    Close();
    EXPECT_EQ(Bytes(kept->pbCertEncoded, kept->pbCertEncoded + kept->cbCertEncoded), id.certDer());
    CertFreeCertificateContext(kept);
}

TEST_F(DecodeTest, UpdateAfterTheFinalContentIsRefused) {
    const Identity id = MakeIdentity();
    ASSERT_TRUE(Open(CmsSign(id, ToBytes("abc"))));
    Feed(ToBytes("abc"), 3);
    EXPECT_FALSE(CryptMsgUpdate(message_, reinterpret_cast<const BYTE *>("d"), 1, TRUE));
    EXPECT_EQ(GetLastError(), CRYPT_E_MSG_ERROR);
    // Had the extra byte been hashed, the digest would be that of "abcd" and the signature over
    // "abc" would fail.
    EXPECT_EQ(Verify(), 0u);  // the refused update added nothing
}

}  // namespace
}  // namespace korvane::test
