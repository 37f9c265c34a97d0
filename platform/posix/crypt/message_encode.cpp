// Detached signed messages opened for encoding. The message keeps a running
// digest state (SHA-1, SHA-256, SHA-384 or SHA-512) and never the content;
// the final update signs, and the content query hands out the DER
// ContentInfo the Windows platform writes for the same signer, except for the
// digest identifier (see DigestNamed). Authenticated attributes are signed as
// the platform signs them: content-type and message-digest first, added by
// the message, then the caller's, in DER SET OF order. The signature is
// PKCS#1 v1.5 under rsaEncryption unless the record's CMS fields name RSA-PSS
// or ECDSA; the layer takes the record with or without those fields.
#define CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>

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
const Bytes kOidSignedData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kOidData = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kOidSha1 = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kOidContentType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const Bytes kOidMessageDigest = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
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

// A digest the message can sign with: its identifiers and its OpenSSL form.
struct Digest {
    const char *oid;
    const EVP_MD *(*md)();
    Bytes der;  // the digest's own identifier, written in every digest field
};

Bytes NistDigestOid(BYTE last) { return {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last}; }

// SHA-1 named by its own identifier or by the signature algorithm
// sha1WithRSAEncryption. The Windows platform copies the latter into the
// digest fields, which NSS, GnuTLS and Java refuse; this layer always writes
// the digest's own identifier.
const Digest *DigestNamed(const CRYPT_ALGORITHM_IDENTIFIER &algorithm) {
    static const Digest kDigests[] = {
        {szOID_OIWSEC_sha1, EVP_sha1, kOidSha1},           {szOID_RSA_SHA1RSA, EVP_sha1, kOidSha1},
        {szOID_NIST_sha256, EVP_sha256, NistDigestOid(1)}, {szOID_NIST_sha384, EVP_sha384, NistDigestOid(2)},
        {szOID_NIST_sha512, EVP_sha512, NistDigestOid(3)},
    };
    if (!algorithm.pszObjId) return nullptr;
    for (const Digest &digest : kDigests)
        if (std::strcmp(algorithm.pszObjId, digest.oid) == 0) return &digest;
    return nullptr;
}

Bytes AlgorithmOf(const Digest &digest) { return Tlv(kTagSequence, Concat({digest.der, kNull})); }

// How the signer information's signature is made, and its identifier there.
struct SignatureAlgorithm {
    enum class Kind { Pkcs1, Pss, Ecdsa } kind = Kind::Pkcs1;
    Bytes der;  // the AlgorithmIdentifier
    int saltLength = 0;
};

// DigestInfo: the block that PKCS#1 v1.5 signs.
Bytes DigestInfo(const Digest &kind, const Bytes &digest) {
    return Tlv(kTagSequence, Concat({AlgorithmOf(kind), Tlv(kTagOctetString, digest)}));
}

// DER orders SET OF by the encodings' octets, a shorter one as if padded with zeros.
void SortForSet(std::vector<Bytes> &items) {
    std::sort(items.begin(), items.end(), [](const Bytes &a, const Bytes &b) {
        const std::size_t common = std::min(a.size(), b.size());
        const int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
        return order != 0 ? order < 0 : a.size() < b.size();
    });
}

Bytes SetOf(std::vector<Bytes> items, BYTE tag = kTagSet) {
    SortForSet(items);
    Bytes content;
    for (const Bytes &item : items) content.insert(content.end(), item.begin(), item.end());
    return Tlv(tag, content);
}

// An OBJECT IDENTIFIER from its dotted text; empty when the text is not one.
Bytes EncodeOid(const char *text) {
    std::vector<unsigned long long> arcs;
    for (const char *at = text; *at;) {
        if (*at < '0' || *at > '9') return {};
        unsigned long long arc = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            if (arc > (~0ull >> 8) / 10) return {};
            arc = arc * 10 + static_cast<unsigned>(*at - '0');
        }
        arcs.push_back(arc);
        if (*at == '.') ++at;
        else if (*at) return {};
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return {};
    Bytes content;
    auto put = [&content](unsigned long long arc) {
        BYTE groups[10];
        int count = 0;
        do groups[count++] = static_cast<BYTE>(arc & 0x7F);
        while (arc >>= 7);
        while (count > 0) {
            --count;
            content.push_back(static_cast<BYTE>(groups[count] | (count > 0 ? 0x80 : 0)));
        }
    };
    put(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
    return Tlv(0x06, content);
}

Bytes Attribute(const Bytes &oid, std::vector<Bytes> values) { return Tlv(kTagSequence, Concat({oid, SetOf(std::move(values))})); }

// The caller's authenticated attributes, encoded; false when one is not well formed.
bool EncodeAttributes(const CMSG_SIGNER_ENCODE_INFO &signer, std::vector<Bytes> &out) {
    for (DWORD i = 0; i < signer.cAuthAttr; ++i) {
        const CRYPT_ATTRIBUTE &attribute = signer.rgAuthAttr[i];
        const Bytes oid = attribute.pszObjId ? EncodeOid(attribute.pszObjId) : Bytes{};
        if (oid.empty() || attribute.cValue == 0 || !attribute.rgValue) return false;
        std::vector<Bytes> values;
        for (DWORD v = 0; v < attribute.cValue; ++v) {
            const CRYPT_ATTR_BLOB &value = attribute.rgValue[v];
            if (!value.pbData || value.cbData == 0) return false;
            values.emplace_back(value.pbData, value.pbData + value.cbData);
        }
        out.push_back(Attribute(oid, std::move(values)));
    }
    return true;
}

class EncodeMessage final : public MessageRecord {
public:
    EncodeMessage(KeyRecord *key, const Digest &digest, SignatureAlgorithm signature, Bytes issuer, Bytes serial,
                  std::vector<Bytes> certificates, std::vector<Bytes> attributes)
        : key_(AddKeyReference(key)), digest_(digest), signature_(std::move(signature)), issuer_(std::move(issuer)),
          serial_(std::move(serial)),
          certificates_(std::move(certificates)), attributes_(std::move(attributes)), state_(EVP_MD_CTX_new()) {
        started_ = state_ && EVP_DigestInit_ex(state_, digest.md(), nullptr) == 1;
    }
    ~EncodeMessage() override {
        EVP_MD_CTX_free(state_);
        ReleaseKeyReference(key_);
    }
    bool started() const { return started_; }

    BOOL Update(const BYTE *data, DWORD count, BOOL final) override {
        if (finished_) {
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        updated_ = true;
        if (count && EVP_DigestUpdate(state_, data, count) != 1) {
            SetLastError(NTE_FAIL);
            return FALSE;
        }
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
        if (EVP_DigestFinal_ex(state_, digest.data(), &size) != 1 ||
            size != static_cast<unsigned int>(EVP_MD_get_size(digest_.md()))) {
            SetLastError(NTE_FAIL);
            return FALSE;
        }
        digest.resize(size);
        // With attributes, the signature covers their DER SET, which holds
        // the content's digest; without, the digest itself. The key's own
        // failures (a token's memory exception among them) pass through.
        Bytes signedAttributes, signedDigest, digestInfo;
        try {
            signedDigest = digest;
            if (!attributes_.empty()) {
                std::vector<Bytes> all = attributes_;
                all.push_back(Attribute(kOidContentType, {kOidData}));
                all.push_back(Attribute(kOidMessageDigest, {Tlv(kTagOctetString, digest)}));
                signedAttributes = SetOf(all);
                signedDigest.assign(EVP_MAX_MD_SIZE, 0);
                if (EVP_Digest(signedAttributes.data(), signedAttributes.size(), signedDigest.data(), &size,
                               digest_.md(), nullptr) != 1) {
                    SetLastError(NTE_FAIL);
                    return FALSE;
                }
                signedDigest.resize(size);
                signedAttributes[0] = kTagContext0;  // [0] IMPLICIT in the signer information
            }
            if (signature_.kind == SignatureAlgorithm::Kind::Pkcs1) digestInfo = DigestInfo(digest_, signedDigest);
        } catch (...) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        Bytes signature;
        if (!Sign(signedDigest, digestInfo, signature)) return FALSE;
        try {
            encoded_ = ContentInfo(signedAttributes, signature);
        } catch (...) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        finished_ = true;
        return TRUE;
    }

    bool Sign(const Bytes &signedDigest, const Bytes &digestInfo, Bytes &signature) {
        switch (signature_.kind) {
            case SignatureAlgorithm::Kind::Pkcs1:
                return key_->SignDigestInfo(digestInfo.data(), digestInfo.size(), signature);
            case SignatureAlgorithm::Kind::Pss:
                return key_->SignHash({HashSignature::Kind::Pss, digest_.md(), signature_.saltLength},
                                      signedDigest.data(), signedDigest.size(), signature);
            case SignatureAlgorithm::Kind::Ecdsa:
                return key_->SignHash({HashSignature::Kind::Ecdsa, digest_.md()}, signedDigest.data(),
                                      signedDigest.size(), signature);
        }
        return false;
    }

    Bytes ContentInfo(const Bytes &signedAttributes, const Bytes &signature) const {
        const Bytes signerInfo = Tlv(
            kTagSequence,
            Concat({kVersion1, Tlv(kTagSequence, Concat({issuer_, Tlv(kTagInteger, serial_)})),
                    AlgorithmOf(digest_), signedAttributes, signature_.der,
                    Tlv(kTagOctetString, signature)}));
        Bytes certificates;
        for (const Bytes &c : certificates_) certificates.insert(certificates.end(), c.begin(), c.end());
        Bytes signedData = Concat({kVersion1, Tlv(kTagSet, AlgorithmOf(digest_)), Tlv(kTagSequence, kOidData)});
        if (!certificates_.empty()) signedData = Concat({signedData, Tlv(kTagContext0, certificates)});
        signedData = Tlv(kTagSequence, Concat({signedData, Tlv(kTagSet, signerInfo)}));
        return Tlv(kTagSequence, Concat({kOidSignedData, Tlv(kTagContext0, signedData)}));
    }

    KeyRecord *key_;
    const Digest &digest_;
    SignatureAlgorithm signature_;
    Bytes issuer_;
    Bytes serial_;                    // big-endian content octets
    std::vector<Bytes> certificates_;  // in DER SET OF order
    std::vector<Bytes> attributes_;    // the caller's authenticated attributes, encoded
    EVP_MD_CTX *state_;
    bool started_ = false;
    bool updated_ = false;
    bool finished_ = false;
    Bytes encoded_;
};

constexpr DWORD kSignerWithoutCmsFields = offsetof(CMSG_SIGNER_ENCODE_INFO, SignerId);

bool HasCmsFields(const CMSG_SIGNER_ENCODE_INFO &signer) { return signer.cbSize == sizeof(CMSG_SIGNER_ENCODE_INFO); }

// The records as this build lays them out, the signer's with or without its
// CMS fields: the layer knows no other sizes.
bool KnownLayout(const CMSG_SIGNED_ENCODE_INFO &info) {
    if (info.cbSize != sizeof(CMSG_SIGNED_ENCODE_INFO) || info.cSigners != 1 || !info.rgSigners) return false;
    const CMSG_SIGNER_ENCODE_INFO &signer = info.rgSigners[0];
    const bool signerSize = HasCmsFields(signer) || signer.cbSize == kSignerWithoutCmsFields;
    const bool signerId = !HasCmsFields(signer) || signer.SignerId.dwIdChoice == 0 ||
                          signer.SignerId.dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER;
    return signerSize && signerId && signer.pCertInfo &&
           (signer.cAuthAttr == 0 || signer.rgAuthAttr) && signer.cUnauthAttr == 0 && info.cCrlEncoded == 0 &&
           (info.cCertEncoded == 0 || info.rgCertEncoded);
}

std::vector<Bytes> SortedCertificates(const CMSG_SIGNED_ENCODE_INFO &info) {
    std::vector<Bytes> out;
    for (DWORD i = 0; i < info.cCertEncoded; ++i) {
        const CERT_BLOB &blob = info.rgCertEncoded[i];
        out.emplace_back(blob.pbData, blob.pbData + blob.cbData);
    }
    SortForSet(out);
    return out;
}

bool Named(const char *oid, const char *name) { return oid && std::strcmp(oid, name) == 0; }

// RSASSA-PSS-params in DER: the defaults (SHA-1, MGF1 with SHA-1, 20 octets
// of salt, trailer 1) are left out.
Bytes PssParameters(const Digest &digest, int saltLength) {
    const bool sha1 = digest.der == kOidSha1;
    Bytes fields;
    if (!sha1) {
        fields = Concat({Tlv(kTagContext0, AlgorithmOf(digest)),
                         Tlv(0xA1, Tlv(kTagSequence, Concat({EncodeOid(szOID_RSA_MGF1), AlgorithmOf(digest)})))});
    }
    if (saltLength != 20) {
        Bytes salt;
        for (int v = saltLength; v; v >>= 8) salt.insert(salt.begin(), static_cast<BYTE>(v & 0xFF));
        if (salt.empty() || (salt[0] & 0x80)) salt.insert(salt.begin(), 0);
        fields = Concat({fields, Tlv(0xA2, Tlv(kTagInteger, salt))});
    }
    return Tlv(kTagSequence, fields);
}

// The signature the record asks for: PKCS#1 v1.5 when it names none (or
// rsaEncryption), RSA-PSS with the message's digest for the mask and a salt
// as long as the digest unless its parameters say otherwise, ECDSA with the
// message's digest. Nothing, with the last error set, for an algorithm the
// layer does not sign with or parameters that name another digest.
std::optional<SignatureAlgorithm> SignatureFor(const CMSG_SIGNER_ENCODE_INFO &signer, const Digest &digest) {
    SignatureAlgorithm out;
    const char *oid = HasCmsFields(signer) ? signer.HashEncryptionAlgorithm.pszObjId : nullptr;
    const int digestSize = EVP_MD_get_size(digest.md());
    if (!oid || !*oid || Named(oid, szOID_RSA_RSA)) {
        out.der = Tlv(kTagSequence, Concat({kOidRsaEncryption, kNull}));
        return out;
    }
    if (Named(oid, szOID_RSA_SSA_PSS)) {
        out.kind = SignatureAlgorithm::Kind::Pss;
        out.saltLength = digestSize;
        if (const auto *given = static_cast<const CRYPT_RSA_SSA_PSS_PARAMETERS *>(signer.pvHashEncryptionAuxInfo)) {
            const Digest *hash = DigestNamed(given->HashAlgorithm);
            const Digest *mask = DigestNamed(given->MaskGenAlgorithm.HashAlgorithm);
            const bool trailer = given->dwTrailerField == 0 || given->dwTrailerField == PKCS_RSA_SSA_PSS_TRAILER_FIELD_BC;
            if (!hash || hash->md != digest.md || !Named(given->MaskGenAlgorithm.pszObjId, szOID_RSA_MGF1) || !mask ||
                mask->md != digest.md || !trailer || given->dwSaltLength > 0xFFFF) {
                SetLastError(E_INVALIDARG);
                return std::nullopt;
            }
            out.saltLength = static_cast<int>(given->dwSaltLength);
        }
        out.der = Tlv(kTagSequence, Concat({EncodeOid(szOID_RSA_SSA_PSS), PssParameters(digest, out.saltLength)}));
        return out;
    }
    // ECDSA named by the key's algorithm or by a signature algorithm, which
    // must then be the one of the message's digest.
    struct Ecdsa {
        const EVP_MD *(*md)();
        const char *oid;
    };
    static const Ecdsa kEcdsa[] = {{EVP_sha1, "1.2.840.10045.4.1"},
                                   {EVP_sha256, szOID_ECDSA_SHA256},
                                   {EVP_sha384, szOID_ECDSA_SHA384},
                                   {EVP_sha512, szOID_ECDSA_SHA512}};
    const Ecdsa *fitting = nullptr;
    bool named = Named(oid, szOID_ECC_PUBLIC_KEY);
    for (const Ecdsa &e : kEcdsa) {
        if (e.md == digest.md) fitting = &e;
        named = named || Named(oid, e.oid);
    }
    if (!named) {
        SetLastError(CRYPT_E_UNKNOWN_ALGO);
        return std::nullopt;
    }
    if (!fitting || (!Named(oid, szOID_ECC_PUBLIC_KEY) && !Named(oid, fitting->oid))) {
        SetLastError(E_INVALIDARG);
        return std::nullopt;
    }
    out.kind = SignatureAlgorithm::Kind::Ecdsa;
    out.der = Tlv(kTagSequence, EncodeOid(fitting->oid));
    return out;
}

HCRYPTMSG OpenSignedEncode(const CMSG_SIGNED_ENCODE_INFO &info) {
    const CMSG_SIGNER_ENCODE_INFO &signer = info.rgSigners[0];
    KeyRecord *key = KeyRecordOf(signer.hCryptProv);
    if (!key) {
        SetLastError(NTE_BAD_KEY);
        return nullptr;
    }
    const Digest *digest = DigestNamed(signer.HashAlgorithm);
    if (!digest) {
        SetLastError(CRYPT_E_UNKNOWN_ALGO);
        return nullptr;
    }
    const CERT_INFO &cert = *signer.pCertInfo;
    const bool idGiven = HasCmsFields(signer) && signer.SignerId.dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER;
    const CERT_NAME_BLOB &issuer = idGiven ? signer.SignerId.IssuerSerialNumber.Issuer : cert.Issuer;
    const CRYPT_INTEGER_BLOB &serialNumber = idGiven ? signer.SignerId.IssuerSerialNumber.SerialNumber : cert.SerialNumber;
    EncodeMessage *record = nullptr;
    try {
        std::optional<SignatureAlgorithm> signature = SignatureFor(signer, *digest);
        if (!signature) return nullptr;
        std::vector<Bytes> attributes;
        if (!EncodeAttributes(signer, attributes)) {
            SetLastError(E_INVALIDARG);
            return nullptr;
        }
        Bytes serial = ReverseBytes(serialNumber.pbData, serialNumber.cbData);
        if (serial.empty()) serial.push_back(0);
        record = MakeRecord<EncodeMessage>(key, *digest, std::move(*signature),
                                           Bytes(issuer.pbData, issuer.pbData + issuer.cbData),
                                           std::move(serial), SortedCertificates(info), std::move(attributes));
    } catch (...) {
        record = nullptr;
    }
    if (record && !record->started()) {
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
