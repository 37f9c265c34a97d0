// The system's CryptoAPI signing a fixed content with the fixed test identity
// as the signing exports use it: PKCS#12 import without persisting the key,
// the cached private key, a detached message with SHA-1 as hash algorithm
// (and with sha1WithRSAEncryption, which the platform copies as given), and
// its verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "win32/fixed_identity.h"

namespace korvane::test {
namespace {

struct MsgCloser {
    void operator()(void *msg) const { CryptMsgClose(msg); }
};
using Msg = std::unique_ptr<void, MsgCloser>;

bool Contains(const Bytes &haystack, const Bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

class PfxSigningTest : public FixedIdentityTest {
protected:
    // The records the signing exports fill in, with the given sizes.
    Msg OpenToEncode(DWORD signerSize, DWORD signedSize, const char *hashAlgorithm = szOID_OIWSEC_sha1) {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        DWORD keySpec = 0;
        BOOL mustFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(id_.cert.get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key,
                                               &keySpec, &mustFree))
            return nullptr;
        keySpec_ = keySpec;
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = signerSize;
        signer.pCertInfo = id_.cert->pCertInfo;
        signer.hCryptProv = key;
        signer.dwKeySpec = keySpec;
        signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashAlgorithm);
        CERT_BLOB certBlob{id_.cert->cbCertEncoded, id_.cert->pbCertEncoded};
        CMSG_SIGNED_ENCODE_INFO info{};
        info.cbSize = signedSize;
        info.cSigners = 1;
        info.rgSigners = &signer;
        info.cCertEncoded = 1;
        info.rgCertEncoded = &certBlob;
        return Msg(CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr,
                                        nullptr));
    }

    Bytes Sign(const char *hashAlgorithm = szOID_OIWSEC_sha1) {
        Msg msg = OpenToEncode(sizeof(CMSG_SIGNER_ENCODE_INFO), sizeof(CMSG_SIGNED_ENCODE_INFO), hashAlgorithm);
        if (!msg || !CryptMsgUpdate(msg.get(), content_.data(), static_cast<DWORD>(content_.size()), TRUE))
            return {};
        DWORD length = 0;
        if (!CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &length)) return {};
        Bytes encoded(length);
        if (!CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, encoded.data(), &length)) return {};
        encoded.resize(length);
        return encoded;
    }

    // Decodes the detached message, feeds the content in the given pieces and
    // verifies the signer with its own certificate.
    BOOL Verify(const Bytes &encoded, std::size_t pieces) {
        Msg msg(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
        if (!msg || !CryptMsgUpdate(msg.get(), encoded.data(), static_cast<DWORD>(encoded.size()), TRUE))
            return FALSE;
        const std::size_t step = (content_.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < content_.size(); at += step) {
            const std::size_t n = std::min(step, content_.size() - at);
            if (!CryptMsgUpdate(msg.get(), content_.data() + at, static_cast<DWORD>(n),
                                at + n == content_.size()))
                return FALSE;
        }
        return CryptMsgControl(msg.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, id_.cert->pCertInfo);
    }

    DWORD keySpec_ = 0;
};

TEST_F(PfxSigningTest, ImportWithoutPersistingGivesAnExchangeKey) {
    ASSERT_TRUE(OpenToEncode(sizeof(CMSG_SIGNER_ENCODE_INFO), sizeof(CMSG_SIGNED_ENCODE_INFO)));
    EXPECT_EQ(keySpec_, static_cast<DWORD>(AT_KEYEXCHANGE));
}

TEST_F(PfxSigningTest, SignatureIsTheFixedValueWithTheAlgorithmAsGiven) {
    const Bytes hex = ReadAll(kData + "test-signer-fixed-content.sig.hex");
    const Bytes signature = FromHex(std::string(hex.begin(), hex.end()));
    ASSERT_EQ(signature.size(), 256u);
    struct Case {
        const char *hashAlgorithm;
        const char *digestFieldOid;  // the DER of the identifier in the digest-algorithm fields
    };
    for (const Case &c : {Case{szOID_OIWSEC_sha1, "06052B0E03021A"}, Case{szOID_RSA_SHA1RSA, "06092A864886F70D010105"}}) {
        SCOPED_TRACE(c.hashAlgorithm);
        const Bytes encoded = Sign(c.hashAlgorithm);
        ASSERT_FALSE(encoded.empty());
        EXPECT_TRUE(Contains(encoded, signature)) << "the signature value differs";
        EXPECT_TRUE(Contains(encoded, FromHex(c.digestFieldOid)));
        EXPECT_TRUE(Contains(encoded, id_.certDer()));
        EXPECT_TRUE(Verify(encoded, 1));
    }
}

TEST_F(PfxSigningTest, RecordsSmallerThanTheAbisAreRefused) {
    const DWORD signerSize = sizeof(CMSG_SIGNER_ENCODE_INFO);  // 96 on x86-64, 48 on i686
    const DWORD signedSize = sizeof(CMSG_SIGNED_ENCODE_INFO);  // 48 on x86-64, 28 on i686
    EXPECT_TRUE(OpenToEncode(signerSize, signedSize));
    // The other ABI's sizes where they are smaller (x86-64), and shorter still.
    for (auto [signer, info] : {std::pair<DWORD, DWORD>{48, signedSize}, {signerSize, 28},
                                {signerSize - 4, signedSize}, {signerSize, signedSize - 4}}) {
        if (signer == signerSize && info == signedSize) continue;
        SetLastError(0);
        EXPECT_FALSE(OpenToEncode(signer, info)) << signer << "/" << info;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG)) << signer << "/" << info;
    }
}

TEST_F(PfxSigningTest, ContentInSeveralUpdatesVerifies) {
    KORVANE_SKIP_UNDER_WINE(WineDifference::ContentInOneUpdate);
    const Bytes encoded = Sign();
    ASSERT_FALSE(encoded.empty());
    EXPECT_TRUE(Verify(encoded, 3));
}

}  // namespace
}  // namespace korvane::test
