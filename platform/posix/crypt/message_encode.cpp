// Detached signed messages opened for encoding. The message keeps a running
// SHA-1 state and never the content; the final update signs, and the content
// query hands out the DER ContentInfo the Windows platform writes for the same
// signer, except for the digest identifier (see SignsWithSha1).
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "cert_context.h"
#include "keys.h"
#include "message.h"
#include "out_param.h"
#include "seam.h"

namespace korvane::crypt {
namespace {

using Bytes = std::vector<BYTE>;

constexpr BYTE kTagInteger = 0x02, kTagOctetString = 0x04, kTagSequence = 0x30, kTagSet = 0x31,
               kTagContext0 = 0xA0;
constexpr std::size_t kSha1Size = 20;

// The identifiers, kNull and kVersion1 are complete encodings with tag and length, so they go into
// Concat as they are; wrapping one in Tlv under its own tag would encode it twice.
const Bytes kOidSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kOidData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kOidSha1 = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kOidRsaEncryption = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kNull = {0x05, 0x00};
// Serves as the version of both SignedData and SignerInfo. CMS asks for 1 when the content type is
// data and the signer is named by issuer and serial number.
const Bytes kVersion1 = {kTagInteger, 0x01, 0x01};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Tlv(BYTE tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    // DER demands the shortest length form: 127 is the single octet 7F, while 128 becomes 81 80.
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
    } else {
        BYTE digits[sizeof n];
        BYTE count = 0;
        // Collects the length's octets lowest first, then writes them out in reverse. For 300,
        // which is 0x012C, digits holds 2C 01, count is 2, and the output is 82 01 2C.
        for (std::size_t v = n; v; v >>= 8) digits[count++] = static_cast<BYTE>(v & 0xFF);
        out.push_back(static_cast<BYTE>(0x80 | count));
        while (count) out.push_back(digits[--count]);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Sha1Algorithm() { return Tlv(kTagSequence, Concat({kOidSha1, kNull})); }

// DigestInfo of a SHA-1 digest: the block that PKCS#1 v1.5 signs.
Bytes Sha1DigestInfo(const Bytes &digest) {
    // For a 20-byte digest the algorithm takes 11 bytes and the octet string 22, so the whole
    // block is 35 bytes.
    return Tlv(kTagSequence, Concat({Sha1Algorithm(), Tlv(kTagOctetString, digest)}));
}

// SHA-1 named by its own identifier or by the signature algorithm
// sha1WithRSAEncryption. The Windows platform copies the latter into the
// digest fields, which NSS, GnuTLS and Java refuse; this layer always writes
// the digest's own identifier.
bool SignsWithSha1(const CRYPT_ALGORITHM_IDENTIFIER &algorithm) {
    if (!algorithm.pszObjId) return false;
    return std::strcmp(algorithm.pszObjId, szOID_OIWSEC_sha1) == 0 ||
           std::strcmp(algorithm.pszObjId, szOID_RSA_SHA1RSA) == 0;
}

// Hashes content until the final update, then Finish signs and stores the complete encoding, which
// every later query copies out. The constructor cannot report a failed hash setup, so the opener
// must check started() before publishing the record.
class EncodeMessage final : public MessageRecord {
public:
    EncodeMessage(KeyRecord *key, Bytes issuer, Bytes serial, std::vector<Bytes> certificates)
        : key_(AddKeyReference(key)), issuer_(std::move(issuer)), serial_(std::move(serial)),
          certificates_(std::move(certificates)), sha1_(EVP_MD_CTX_new()) {
        started_ = sha1_ && EVP_DigestInit_ex(sha1_, EVP_sha1(), nullptr) == 1;
    }
    ~EncodeMessage() override {
        EVP_MD_CTX_free(sha1_);
        ReleaseKeyReference(key_);
    }
    bool started() const { return started_; }

    BOOL Update(const BYTE *data, DWORD count, BOOL final) override {
        if (finished_) {
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        // Set even for an empty update: from then on GetParam no longer signs by itself and waits
        // for the final one.
        updated_ = true;
        if (count && EVP_DigestUpdate(sha1_, data, count) != 1) {
            SetLastError(NTE_FAIL);
            return FALSE;
        }
        // The final flag may come with the last chunk or in an empty update of its own.
        return final ? Finish() : TRUE;
    }

    BOOL GetParam(DWORD type, DWORD, void *data, DWORD *length) override {
        if (type != CMSG_CONTENT_PARAM) {
            SetLastError(CRYPT_E_INVALID_MSG_TYPE);
            return FALSE;
        }
        // A message that was never fed signs the empty content; one fed
        // without its final update has no signature yet.
        if (!finished_ && (updated_ || !Finish())) {
            // Replaces whatever error Finish set, so a failed signing shows up here as
            // CRYPT_E_MSG_ERROR.
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        // Asking only for the length already signs a message that was never fed. The second call
        // then finds finished_ set and copies the same bytes, so the length still fits.
        return CopyOutParam(encoded_.data(), static_cast<DWORD>(encoded_.size()), data, length);
    }

    std::vector<PCCERT_CONTEXT> Certificates() const override {
        std::vector<PCCERT_CONTEXT> out;
        for (const Bytes &c : certificates_)
            if (PCCERT_CONTEXT context = MakeCertContext(c.data(), static_cast<DWORD>(c.size())))
                out.push_back(context);
        return out;
    }

private:
    BOOL Finish() {
        Bytes digest(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        // The buffer has room for the largest digest OpenSSL knows and is cut to the actual 20
        // bytes below, since the DigestInfo takes its length from the vector.
        if (EVP_DigestFinal_ex(sha1_, digest.data(), &size) != 1 || size != kSha1Size) {
            SetLastError(NTE_FAIL);
            return FALSE;
        }
        digest.resize(size);
        const Bytes digestInfo = Sha1DigestInfo(digest);
        Bytes signature;
        // The key has set the last error when this fails.
        if (!key_->SignDigestInfo(digestInfo.data(), digestInfo.size(), signature)) return FALSE;
        try {
            encoded_ = ContentInfo(signature);
        } catch (...) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        // Set only after encoded_ is complete, because GetParam takes it as leave to hand the
        // bytes out.
        finished_ = true;
        return TRUE;
    }

    Bytes ContentInfo(const Bytes &signature) const {
        // There are no signed attributes, so the signature covers the digest of the content
        // directly. The issuer goes in as an already encoded name, while the serial number still
        // needs its INTEGER tag.
        const Bytes signerInfo = Tlv(
            kTagSequence,
            Concat({kVersion1, Tlv(kTagSequence, Concat({issuer_, Tlv(kTagInteger, serial_)})),
                    Sha1Algorithm(), Tlv(kTagSequence, Concat({kOidRsaEncryption, kNull})),
                    Tlv(kTagOctetString, signature)}));
        Bytes certificates;
        for (const Bytes &c : certificates_) certificates.insert(certificates.end(), c.begin(), c.end());
        // The inner content info names the data type and carries no content, which is what makes
        // the signature detached.
        Bytes signedData = Concat({kVersion1, Tlv(kTagSet, Sha1Algorithm()), Tlv(kTagSequence, kOidData)});
        // This tag stands in place of the SET tag, so the certificates follow it directly. Without
        // certificates the optional field is left out, not written empty.
        if (!certificates_.empty()) signedData = Concat({signedData, Tlv(kTagContext0, certificates)});
        signedData = Tlv(kTagSequence, Concat({signedData, Tlv(kTagSet, signerInfo)}));
        // Here, by contrast, the context tag is wrapped around the complete SignedData sequence.
        return Tlv(kTagSequence, Concat({kOidSignedData, Tlv(kTagContext0, signedData)}));
    }

    KeyRecord *key_;
    Bytes issuer_;
    Bytes serial_;                    // big-endian content octets
    std::vector<Bytes> certificates_;  // in DER SET OF order
    EVP_MD_CTX *sha1_;
    bool started_ = false;
    bool updated_ = false;
    bool finished_ = false;
    Bytes encoded_;
};

// The records as this build lays them out: the layer knows no other sizes.
bool KnownLayout(const CMSG_SIGNED_ENCODE_INFO &info) {
    if (info.cbSize != sizeof(CMSG_SIGNED_ENCODE_INFO) || info.cSigners != 1 || !info.rgSigners) return false;
    const CMSG_SIGNER_ENCODE_INFO &signer = info.rgSigners[0];
    // ContentInfo writes neither attributes nor revocation lists, so input that has them is
    // refused instead of being dropped silently.
    return signer.cbSize == sizeof(CMSG_SIGNER_ENCODE_INFO) && signer.pCertInfo &&
           signer.cAuthAttr == 0 && signer.cUnauthAttr == 0 && info.cCrlEncoded == 0 &&
           (info.cCertEncoded == 0 || info.rgCertEncoded);
}

std::vector<Bytes> SortedCertificates(const CMSG_SIGNED_ENCODE_INFO &info) {
    std::vector<Bytes> out;
    for (DWORD i = 0; i < info.cCertEncoded; ++i) {
        const CERT_BLOB &blob = info.rgCertEncoded[i];
        // Copies the bytes, so the caller's blobs need not outlive the open call.
        out.emplace_back(blob.pbData, blob.pbData + blob.cbData);
    }
    // DER orders SET OF by the encodings' octets, a shorter one as if padded with zeros.
    std::sort(out.begin(), out.end(), [](const Bytes &a, const Bytes &b) {
        const std::size_t common = std::min(a.size(), b.size());
        // With no common bytes memcmp is skipped, as an empty vector may have a null data pointer.
        // When one encoding is a prefix of the other, the sizes decide: 30 01 sorts before 30 01
        // 05.
        const int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
        return order != 0 ? order < 0 : a.size() < b.size();
    });
    return out;
}

// Expects info to have passed KnownLayout: the signer and its pCertInfo are dereferenced
// unchecked.
HCRYPTMSG OpenSignedEncode(const CMSG_SIGNED_ENCODE_INFO &info) {
    const CMSG_SIGNER_ENCODE_INFO &signer = info.rgSigners[0];
    KeyRecord *key = KeyRecordOf(signer.hCryptProv);
    if (!key) {
        SetLastError(NTE_BAD_KEY);
        return nullptr;
    }
    if (!SignsWithSha1(signer.HashAlgorithm)) {
        SetLastError(CRYPT_E_UNKNOWN_ALGO);
        return nullptr;
    }
    const CERT_INFO &cert = *signer.pCertInfo;
    EncodeMessage *record = nullptr;
    try {
        // CERT_INFO keeps the serial number lowest byte first and DER wants the highest first: 39
        // 30 becomes 30 39.
        Bytes serial = ReverseBytes(cert.SerialNumber.pbData, cert.SerialNumber.cbData);
        // An INTEGER needs at least one content octet, so an empty serial number is written as 02
        // 01 00.
        if (serial.empty()) serial.push_back(0);
        record = MakeRecord<EncodeMessage>(key, Bytes(cert.Issuer.pbData, cert.Issuer.pbData + cert.Issuer.cbData),
                                           std::move(serial), SortedCertificates(info));
    } catch (...) {
        // A null record makes PublishMessage report ERROR_NOT_ENOUGH_MEMORY, so no exception
        // leaves through the C call.
        record = nullptr;
    }
    if (record && !record->started()) {
        // The record was never published, so it is destroyed without being counted out. The error
        // is set afterwards so that the cleanup cannot overwrite it.
        DestroyRecord(record);
        SetLastError(NTE_FAIL);
        return nullptr;
    }
    return PublishMessage(record);
}

}  // namespace
}  // namespace korvane::crypt

using namespace korvane::crypt;
namespace seam = korvane::seam;

extern "C" HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                          const void *pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                          PCMSG_STREAM_INFO pStreamInfo) {
    if (seam::Check("CryptMsgOpenToEncode", dwFlags, dwMsgType) != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // An inner content type is refused because ContentInfo always writes the data identifier.
    if ((dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || pStreamInfo || pszInnerContentObjID ||
        !pvMsgEncodeInfo) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    // Checked before the cast below, since the message type decides which structure
    // pvMsgEncodeInfo points to.
    if (dwMsgType != CMSG_SIGNED) {
        SetLastError(CRYPT_E_INVALID_MSG_TYPE);
        return nullptr;
    }
    // Only detached messages: the content is hashed as it comes, never kept.
    const auto &info = *static_cast<const CMSG_SIGNED_ENCODE_INFO *>(pvMsgEncodeInfo);
    // The flags must equal CMSG_DETACHED_FLAG exactly; any further flag is refused.
    if (dwFlags != CMSG_DETACHED_FLAG || !KnownLayout(info)) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    return OpenSignedEncode(info);
}
