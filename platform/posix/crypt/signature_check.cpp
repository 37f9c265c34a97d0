// The check of one signer's signature under a public key: see signature_check.h.
#include "signature_check.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace korvane::crypt {
namespace {

// The kind of key and padding a signature algorithm calls for. None marks a plain digest
// identifier, which CheckSignerSignature refuses as a signature algorithm.
enum class KeyFamily { Rsa, RsaPss, Ec, None };

struct AlgorithmName {
    const char *oid;
    const char *digest;  // null: names no digest
    KeyFamily family;
};

// Digests by their own identifiers and by the signature algorithms built on
// them; RSA-PSS names its digest in its parameters.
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
    {"1.2.840.113549.1.1.10", nullptr, KeyFamily::RsaPss},
    {"1.2.840.10045.2.1", nullptr, KeyFamily::Ec},
    {"1.2.840.10045.4.1", "SHA1", KeyFamily::Ec},
    {"1.2.840.10045.4.3.1", "SHA224", KeyFamily::Ec},
    {"1.2.840.10045.4.3.2", "SHA256", KeyFamily::Ec},
    {"1.2.840.10045.4.3.3", "SHA384", KeyFamily::Ec},
    {"1.2.840.10045.4.3.4", "SHA512", KeyFamily::Ec},
};

// Returns null for an unknown identifier, and also for the empty string DottedOid gives on
// failure, as no table entry is empty.
const AlgorithmName *FindAlgorithm(const std::string &oid) {
    for (const AlgorithmName &a : kAlgorithms)
        if (oid == a.oid) return &a;
    return nullptr;
}

// A digest by its own identifier only (as PSS parameters name it).
const EVP_MD *DigestOnlyNamedBy(const std::string &oid) {
    const AlgorithmName *a = FindAlgorithm(oid);
    return (a && a->digest && a->family == KeyFamily::None) ? EVP_get_digestbyname(a->digest) : nullptr;
}

// Accepts signature algorithms as well as plain digests, so both 2.16.840.1.101.3.4.2.1 and
// 1.2.840.10045.4.3.2 give SHA-256. Null means that the identifier is unknown or names no digest,
// as with bare RSA, and SignerDigest then goes on to its next source.
const EVP_MD *DigestNamedBy(const std::string &oid) {
    const AlgorithmName *a = FindAlgorithm(oid);
    return (a && a->digest) ? EVP_get_digestbyname(a->digest) : nullptr;
}

struct PssParamsFree {
    void operator()(RSA_PSS_PARAMS *p) const { RSA_PSS_PARAMS_free(p); }
};
struct AlgorFree {
    void operator()(X509_ALGOR *a) const { X509_ALGOR_free(a); }
};

// RSASSA-PSS as its parameters give it; absent fields take their defaults
// (SHA-1, MGF1 with SHA-1, salt 20, trailer 1).
struct PssParameters {
    const EVP_MD *hash = nullptr;
    const EVP_MD *mgf1 = nullptr;
    int saltLength = 20;
};

// Returns true only when both digests are known and every field present is usable. On false, out
// may be partly filled and must not be used.
bool DecodePss(const X509_ALGOR *algorithm, PssParameters &out) {
    const ASN1_OBJECT *oid = nullptr;
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    // Absent parameters are refused, whereas an empty SEQUENCE is accepted and leaves every field
    // at its default.
    if (type != V_ASN1_SEQUENCE) return false;
    std::unique_ptr<RSA_PSS_PARAMS, PssParamsFree> pss(static_cast<RSA_PSS_PARAMS *>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), algorithm->parameter)));
    if (!pss) return false;
    out.hash = pss->hashAlgorithm ? DigestOnlyNamedBy(DottedOid(pss->hashAlgorithm->algorithm)) : EVP_sha1();
    out.mgf1 = EVP_sha1();
    if (pss->maskGenAlgorithm) {
        // MGF1 is the one mask function accepted, and its parameter has to be an encoded algorithm
        // identifier naming the hash it runs on.
        if (OBJ_obj2nid(pss->maskGenAlgorithm->algorithm) != NID_mgf1 || !pss->maskGenAlgorithm->parameter ||
            pss->maskGenAlgorithm->parameter->type != V_ASN1_SEQUENCE)
            return false;
        std::unique_ptr<X509_ALGOR, AlgorFree> mgfHash(static_cast<X509_ALGOR *>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR), pss->maskGenAlgorithm->parameter)));
        out.mgf1 = mgfHash ? DigestOnlyNamedBy(DottedOid(mgfHash->algorithm)) : nullptr;
    }
    if (pss->saltLength) {
        const long salt = ASN1_INTEGER_get(pss->saltLength);
        // ASN1_INTEGER_get gives -1 for a value it cannot represent, so the lower bound catches
        // that as well as negative salts. The upper bound keeps the cast to int exact.
        if (salt < 0 || salt > 0xFFFF) return false;
        out.saltLength = static_cast<int>(salt);
    }
    if (pss->trailerField && ASN1_INTEGER_get(pss->trailerField) != 1) return false;
    return out.hash && out.mgf1;
}

struct SignerAlgorithms {
    X509_ALGOR *digest = nullptr;
    X509_ALGOR *signature = nullptr;
};

// The pointers belong to the signer, so they must not be freed and last only as long as the
// message does.
SignerAlgorithms AlgorithmsOf(CMS_SignerInfo *signer) {
    SignerAlgorithms a;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &a.digest, &a.signature);
    return a;
}

// The signed attributes as the DER SET OF that the signature covers, in the
// order the message holds them.
bool SignedAttributesDer(CMS_SignerInfo *signer, std::vector<BYTE> &out) {
    std::vector<BYTE> body;
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
        X509_ATTRIBUTE *attribute = CMS_signed_get_attr(signer, i);
        const int n = i2d_X509_ATTRIBUTE(attribute, nullptr);
        if (n <= 0) return false;
        const std::size_t at = body.size();
        body.resize(at + static_cast<std::size_t>(n));
        // The encoder moves the pointer it is given, so it gets a local one. It is taken after the
        // resize, which may have moved the buffer.
        unsigned char *p = body.data() + at;
        i2d_X509_ATTRIBUTE(attribute, &p);
    }
    const int bodyLength = static_cast<int>(body.size());
    // Counts tag, length bytes and body: a body of 100 bytes needs 102, one of 200 needs 203
    // because its length takes two bytes.
    out.resize(static_cast<std::size_t>(ASN1_object_size(1, bodyLength, V_ASN1_SET)));
    unsigned char *p = out.data();
    ASN1_put_object(&p, 1, bodyLength, V_ASN1_SET, V_ASN1_UNIVERSAL);
    // ASN1_put_object has moved p past the header, to where the body starts.
    std::memcpy(p, body.data(), body.size());
    return true;
}

// The single value of a signed attribute, or nothing when it is absent.
// Two attributes of one type, or an attribute with other than one value,
// make the set unusable.
enum class Lookup { Absent, Found, Malformed };
Lookup SingleValue(CMS_SignerInfo *signer, int nid, ASN1_TYPE *&value) {
    const ASN1_OBJECT *oid = OBJ_nid2obj(nid);
    const int at = CMS_signed_get_attr_by_OBJ(signer, oid, -1);
    if (at < 0) return Lookup::Absent;
    // The search resumes after the given index. With the type at 0 and 3, the first search gives 0
    // and this one finds 3, so the set is refused.
    if (CMS_signed_get_attr_by_OBJ(signer, oid, at) >= 0) return Lookup::Malformed;
    X509_ATTRIBUTE *attribute = CMS_signed_get_attr(signer, at);
    if (X509_ATTRIBUTE_count(attribute) != 1) return Lookup::Malformed;
    value = X509_ATTRIBUTE_get0_type(attribute, 0);
    return value ? Lookup::Found : Lookup::Malformed;
}

// The reason the signed attributes do not vouch for the content digest, or 0.
DWORD CheckSignedAttributes(CMS_SignerInfo *signer, const BYTE *digest, std::size_t length) {
    ASN1_TYPE *contentType = nullptr, *messageDigest = nullptr;
    const Lookup type = SingleValue(signer, NID_pkcs9_contentType, contentType);
    const Lookup sum = SingleValue(signer, NID_pkcs9_messageDigest, messageDigest);
    if (type == Lookup::Malformed || sum == Lookup::Malformed) return NTE_BAD_SIGNATURE;
    if (type != Lookup::Found || contentType->type != V_ASN1_OBJECT ||
        OBJ_obj2nid(contentType->value.object) != NID_pkcs7_data)
        return NTE_BAD_SIGNATURE;
    if (sum != Lookup::Found || messageDigest->type != V_ASN1_OCTET_STRING ||
        static_cast<std::size_t>(ASN1_STRING_length(messageDigest->value.octet_string)) != length ||
        std::memcmp(ASN1_STRING_get0_data(messageDigest->value.octet_string), digest, length) != 0)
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
struct PubkeyFree {
    void operator()(X509_PUBKEY *k) const { X509_PUBKEY_free(k); }
};
struct TypeFree {
    void operator()(ASN1_TYPE *t) const { ASN1_TYPE_free(t); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The public key of a decoded certificate, rebuilt from its parts.
Pkey PublicKeyOf(const CERT_INFO &info) {
    const CERT_PUBLIC_KEY_INFO &spki = info.SubjectPublicKeyInfo;
    if (!spki.Algorithm.pszObjId || !spki.PublicKey.pbData || spki.PublicKey.cUnusedBits) return nullptr;
    std::unique_ptr<X509_PUBKEY, PubkeyFree> pub(X509_PUBKEY_new());
    ASN1_OBJECT *object = OBJ_txt2obj(spki.Algorithm.pszObjId, 1);
    if (!pub || !object) {
        ASN1_OBJECT_free(object);
        return nullptr;
    }
    std::unique_ptr<ASN1_TYPE, TypeFree> parameters;
    const CRYPT_OBJID_BLOB &encoded = spki.Algorithm.Parameters;
    if (encoded.cbData) {
        const unsigned char *p = encoded.pbData;
        parameters.reset(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(encoded.cbData)));
        if (!parameters) {
            ASN1_OBJECT_free(object);
            return nullptr;
        }
    }
    const int ptype = parameters ? parameters->type : V_ASN1_UNDEF;
    void *pvalue = (parameters && ptype != V_ASN1_NULL) ? parameters->value.ptr : nullptr;
    auto *bits = static_cast<unsigned char *>(OPENSSL_memdup(spki.PublicKey.pbData, spki.PublicKey.cbData));
    if (!bits || X509_PUBKEY_set0_param(pub.get(), object, ptype, pvalue, bits,
                                        static_cast<int>(spki.PublicKey.cbData)) != 1) {
        OPENSSL_free(bits);
        ASN1_OBJECT_free(object);
        return nullptr;
    }
    // The parameter's value now belongs to the key; its emptied shell is freed.
    if (pvalue) parameters->value.ptr = nullptr;
    // Decoded from its encoding: a key put together from parts is not decoded yet.
    const int n = i2d_X509_PUBKEY(pub.get(), nullptr);
    if (n <= 0) return nullptr;
    std::vector<BYTE> der(static_cast<std::size_t>(n));
    unsigned char *out = der.data();
    i2d_X509_PUBKEY(pub.get(), &out);
    // The thread's last key is taken again for the same encoding: a file's
    // signer is checked several times, and each decoding goes through
    // OpenSSL's decoders and their locks.
    thread_local struct {
        std::vector<BYTE> der;
        Pkey key;
    } last;
    if (last.key && last.der == der && EVP_PKEY_up_ref(last.key.get()) == 1) return Pkey(last.key.get());
    const unsigned char *in = der.data();
    Pkey key(d2i_PUBKEY(nullptr, &in, n));
    if (key && EVP_PKEY_up_ref(key.get()) == 1) {
        last.key.reset(key.get());
        last.der = std::move(der);
    }
    return key;
}

// The digest the signature is over: the content's, or that of the signed
// attributes as a DER SET OF.
bool SignedDigest(CMS_SignerInfo *signer, const EVP_MD *md, const BYTE *contentDigest, std::size_t length,
                  std::vector<BYTE> &out) {
    // The count is -1 when the signer has no signed attributes. An empty set counts 0 and is
    // treated as present, matching the test in CheckSignerSignature.
    if (CMS_signed_get_attr_count(signer) < 0) {
        out.assign(contentDigest, contentDigest + length);
        return true;
    }
    std::vector<BYTE> attributes;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned int n = 0;
    out.resize(EVP_MAX_MD_SIZE);
    if (!SignedAttributesDer(signer, attributes) || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), attributes.data(), attributes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1)
        return false;
    // The buffer was sized for the largest digest; it is cut to the real length, 32 bytes for
    // SHA-256, because verification takes its size.
    out.resize(n);
    return true;
}

// Sets the padding a signature of the family needs; false when its
// parameters cannot be used with this digest.
bool SetPadding(EVP_PKEY_CTX *ctx, KeyFamily family, const X509_ALGOR *signature, const EVP_MD *md) {
    if (family == KeyFamily::Ec) return EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    if (family == KeyFamily::Rsa)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    PssParameters pss;
    // The hash in the PSS parameters has to be the one the content was hashed with, otherwise the
    // signature is refused.
    return DecodePss(signature, pss) && EVP_MD_get_type(pss.hash) == EVP_MD_get_type(md) &&
           EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, pss.mgf1) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, pss.saltLength) == 1;
}

// A plain RSA key may verify both RSA paddings, but a key restricted to PSS does not fit a PKCS#1
// v1.5 signature.
bool KeyFits(KeyFamily family, int keyType) {
    switch (family) {
        case KeyFamily::Rsa: return keyType == EVP_PKEY_RSA;
        case KeyFamily::RsaPss: return keyType == EVP_PKEY_RSA || keyType == EVP_PKEY_RSA_PSS;
        case KeyFamily::Ec: return keyType == EVP_PKEY_EC;
        case KeyFamily::None: return false;
    }
    return false;
}

}  // namespace

const EVP_MD *SignerDigest(CMS_SignerInfo *signer, const std::vector<std::string> &outerOids) {
    const SignerAlgorithms algorithms = AlgorithmsOf(signer);
    // A signature identifier in the digest field works too: 1.2.840.113549.1.1.11 there gives
    // SHA-256 at once.
    if (const EVP_MD *md = DigestNamedBy(DottedOid(algorithms.digest->algorithm))) return md;
    const std::string signatureOid = DottedOid(algorithms.signature->algorithm);
    if (const EVP_MD *md = DigestNamedBy(signatureOid)) return md;
    const AlgorithmName *signature = FindAlgorithm(signatureOid);
    PssParameters pss;
    if (signature && signature->family == KeyFamily::RsaPss && DecodePss(algorithms.signature, pss)) return pss.hash;
    // Last resort, for a signer whose own algorithms name no digest: the first known one in the
    // message's outer set is taken, whichever signer it was listed for.
    for (const std::string &oid : outerOids)
        if (const EVP_MD *md = DigestNamedBy(oid)) return md;
    return nullptr;
}

DWORD CheckSignerSignature(CMS_SignerInfo *signer, const EVP_MD *md, const BYTE *contentDigest,
                           std::size_t digestLength, const CERT_INFO &certificate) {
    const SignerAlgorithms algorithms = AlgorithmsOf(signer);
    const AlgorithmName *signature = FindAlgorithm(DottedOid(algorithms.signature->algorithm));
    if (!md || !signature || signature->family == KeyFamily::None) return NTE_BAD_ALGID;
    if (CMS_signed_get_attr_count(signer) >= 0)
        if (DWORD failed = CheckSignedAttributes(signer, contentDigest, digestLength)) return failed;
    std::vector<BYTE> digest;
    if (!SignedDigest(signer, md, contentDigest, digestLength, digest)) return NTE_BAD_SIGNATURE;

    Pkey key = PublicKeyOf(certificate);
    if (!key || !KeyFits(signature->family, EVP_PKEY_get_base_id(key.get()))) return NTE_BAD_SIGNATURE;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(signer);
    // The order matters: padding can be set only after verify_init, and each step runs only if
    // those before it succeeded. EVP_PKEY_verify may also return a negative value, so only 1
    // counts as verified.
    const bool verified = ctx && value && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                          SetPadding(ctx.get(), signature->family, algorithms.signature, md) &&
                          EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(value),
                                          static_cast<std::size_t>(ASN1_STRING_length(value)), digest.data(),
                                          digest.size()) == 1;
    ERR_clear_error();  // a refusal is reported by its value, not left queued
    return verified ? 0 : NTE_BAD_SIGNATURE;
}

}  // namespace korvane::crypt
