#include "signature_check.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

#include <cstring>
#include <memory>

namespace korvane::crypt {
namespace {

enum class KeyFamily { Rsa, Ec, None };

struct AlgorithmName {
    const char *oid;
    const char *digest;  // null: names no digest
    KeyFamily family;
};

// Digests by their own identifiers and by the signature algorithms built on them.
constexpr AlgorithmName kAlgorithms[] = {
    {"1.3.14.3.2.26", "SHA1", KeyFamily::None},
    {"2.16.840.1.101.3.4.2.4", "SHA224", KeyFamily::None},
    {"2.16.840.1.101.3.4.2.1", "SHA256", KeyFamily::None},
    {"2.16.840.1.101.3.4.2.2", "SHA384", KeyFamily::None},
    {"2.16.840.1.101.3.4.2.3", "SHA512", KeyFamily::None},
    {"1.2.840.113549.1.1.1", nullptr, KeyFamily::Rsa},
    {"1.2.840.113549.1.1.5", "SHA1", KeyFamily::Rsa},
    {"1.2.840.113549.1.1.14", "SHA224", KeyFamily::Rsa},
    {"1.2.840.113549.1.1.11", "SHA256", KeyFamily::Rsa},
    {"1.2.840.113549.1.1.12", "SHA384", KeyFamily::Rsa},
    {"1.2.840.113549.1.1.13", "SHA512", KeyFamily::Rsa},
    {"1.2.840.10045.2.1", nullptr, KeyFamily::Ec},
    {"1.2.840.10045.4.1", "SHA1", KeyFamily::Ec},
    {"1.2.840.10045.4.3.1", "SHA224", KeyFamily::Ec},
    {"1.2.840.10045.4.3.2", "SHA256", KeyFamily::Ec},
    {"1.2.840.10045.4.3.3", "SHA384", KeyFamily::Ec},
    {"1.2.840.10045.4.3.4", "SHA512", KeyFamily::Ec},
};

const AlgorithmName *FindAlgorithm(const std::string &oid) {
    for (const AlgorithmName &a : kAlgorithms)
        if (oid == a.oid) return &a;
    return nullptr;
}

const EVP_MD *DigestNamedBy(const std::string &oid) {
    const AlgorithmName *a = FindAlgorithm(oid);
    return (a && a->digest) ? EVP_get_digestbyname(a->digest) : nullptr;
}

constexpr const char *kContentTypeOid = "1.2.840.113549.1.9.3";
constexpr const char *kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr const char *kDataOid = "1.2.840.113549.1.7.1";

// The single value of a signed attribute, or nothing when it is absent.
// Two attributes of one type, or an attribute with other than one value,
// make the set unusable.
enum class Lookup { Absent, Found, Malformed };
Lookup SingleValue(const DerItem &attributes, const char *oid, DerItem &value) {
    Lookup result = Lookup::Absent;
    for (DerReader set(attributes); !set.AtEnd();) {
        DerItem attribute, type, values;
        if (!set.Expect(0x30, attribute)) return Lookup::Malformed;
        DerReader inner(attribute);
        if (!inner.Expect(0x06, type) || !inner.Expect(0x31, values)) return Lookup::Malformed;
        if (DottedOid(type) != oid) continue;
        if (result == Lookup::Found) return Lookup::Malformed;
        DerReader one(values);
        if (!one.Next(value) || !one.AtEnd()) return Lookup::Malformed;
        result = Lookup::Found;
    }
    return result;
}

// The reason the signed attributes do not vouch for the content digest, or 0.
DWORD CheckSignedAttributes(const DerItem &attributes, const BYTE *digest, std::size_t length) {
    DerItem contentType, messageDigest;
    const Lookup type = SingleValue(attributes, kContentTypeOid, contentType);
    const Lookup sum = SingleValue(attributes, kMessageDigestOid, messageDigest);
    if (type == Lookup::Malformed || sum == Lookup::Malformed) return NTE_BAD_SIGNATURE;
    if (type != Lookup::Found || contentType.tag != 0x06 || DottedOid(contentType) != kDataOid)
        return NTE_BAD_SIGNATURE;
    if (sum != Lookup::Found || messageDigest.tag != 0x04 || messageDigest.length != length ||
        std::memcmp(messageDigest.content, digest, length) != 0)
        return CRYPT_E_HASH_VALUE;
    return 0;
}

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

void AppendTlv(std::vector<BYTE> &out, BYTE tag, const std::vector<BYTE> &content) {
    out.push_back(tag);
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
    } else {
        BYTE octets[4];
        int count = 0;
        for (std::size_t v = n; v; v >>= 8) octets[count++] = static_cast<BYTE>(v & 0xFF);
        out.push_back(static_cast<BYTE>(0x80 | count));
        while (count) out.push_back(octets[--count]);
    }
    out.insert(out.end(), content.begin(), content.end());
}

// The public key of a decoded certificate, rebuilt from its parts.
Pkey PublicKeyOf(const CERT_INFO &info) {
    const CERT_PUBLIC_KEY_INFO &spki = info.SubjectPublicKeyInfo;
    if (!spki.Algorithm.pszObjId || !spki.PublicKey.pbData) return nullptr;
    ASN1_OBJECT *object = OBJ_txt2obj(spki.Algorithm.pszObjId, 1);
    if (!object) return nullptr;
    std::vector<BYTE> algorithm(static_cast<std::size_t>(std::max(i2d_ASN1_OBJECT(object, nullptr), 0)));
    BYTE *p = algorithm.data();
    i2d_ASN1_OBJECT(object, &p);
    ASN1_OBJECT_free(object);
    const CRYPT_OBJID_BLOB &parameters = spki.Algorithm.Parameters;
    if (parameters.cbData) algorithm.insert(algorithm.end(), parameters.pbData, parameters.pbData + parameters.cbData);
    std::vector<BYTE> bits{static_cast<BYTE>(spki.PublicKey.cUnusedBits)};
    bits.insert(bits.end(), spki.PublicKey.pbData, spki.PublicKey.pbData + spki.PublicKey.cbData);
    std::vector<BYTE> body;
    AppendTlv(body, 0x30, algorithm);
    AppendTlv(body, 0x03, bits);
    std::vector<BYTE> der;
    AppendTlv(der, 0x30, body);
    const unsigned char *q = der.data();
    return Pkey(d2i_PUBKEY(nullptr, &q, static_cast<long>(der.size())));
}

// The digest the signature is over: the content's, or that of the signed
// attributes as a DER SET OF.
bool SignedDigest(const SignerEntry &signer, const EVP_MD *md, const BYTE *contentDigest,
                  std::size_t length, std::vector<BYTE> &out) {
    if (!signer.hasSignedAttributes) {
        out.assign(contentDigest, contentDigest + length);
        return true;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const BYTE setTag = 0x31;
    const DerItem &attributes = signer.signedAttributes;
    unsigned int n = 0;
    out.resize(EVP_MAX_MD_SIZE);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), &setTag, 1) != 1 ||
        EVP_DigestUpdate(ctx.get(), attributes.begin + 1, attributes.size() - 1) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1)
        return false;
    out.resize(n);
    return true;
}

}  // namespace

const EVP_MD *SignerDigest(const SignerEntry &signer, const std::vector<std::string> &outerOids) {
    if (const EVP_MD *md = DigestNamedBy(signer.digestOid)) return md;
    if (const EVP_MD *md = DigestNamedBy(signer.signatureOid)) return md;
    for (const std::string &oid : outerOids)
        if (const EVP_MD *md = DigestNamedBy(oid)) return md;
    return nullptr;
}

DWORD CheckSignerSignature(const SignerEntry &signer, const EVP_MD *md, const BYTE *contentDigest,
                           std::size_t digestLength, const CERT_INFO &certificate) {
    const AlgorithmName *signature = FindAlgorithm(signer.signatureOid);
    if (!md || !signature || signature->family == KeyFamily::None) return NTE_BAD_ALGID;
    if (signer.hasSignedAttributes)
        if (DWORD failed = CheckSignedAttributes(signer.signedAttributes, contentDigest, digestLength))
            return failed;
    std::vector<BYTE> digest;
    if (!SignedDigest(signer, md, contentDigest, digestLength, digest)) return NTE_BAD_SIGNATURE;

    Pkey key = PublicKeyOf(certificate);
    const int keyType = key ? EVP_PKEY_get_base_id(key.get()) : EVP_PKEY_NONE;
    const bool familyMatches = (signature->family == KeyFamily::Rsa && keyType == EVP_PKEY_RSA) ||
                               (signature->family == KeyFamily::Ec && keyType == EVP_PKEY_EC);
    if (!familyMatches) return NTE_BAD_SIGNATURE;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return NTE_BAD_SIGNATURE;
    if (keyType == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return NTE_BAD_SIGNATURE;
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return NTE_BAD_SIGNATURE;
    const int verified = EVP_PKEY_verify(ctx.get(), signer.signature.content, signer.signature.length,
                                         digest.data(), digest.size());
    ERR_clear_error();  // a refusal is reported by its value, not left queued
    return verified == 1 ? 0 : NTE_BAD_SIGNATURE;
}

}  // namespace korvane::crypt
