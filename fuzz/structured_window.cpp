// Signed files for the structure-aware targets, and their mutator: see structured_window.h.
#include "structured_window.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

namespace korvane::fuzz {
namespace {

// The value of each hexadecimal digit, -1 for any other byte.
struct HexTable {
    signed char value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<signed char>(c);
        for (int c = 0; c < 6; ++c) {
            value['A' + c] = static_cast<signed char>(10 + c);
            value['a' + c] = static_cast<signed char>(10 + c);
        }
    }
};
constexpr HexTable kHex;

int HexDigit(std::uint8_t c) { return kHex.value[c]; }

// Object identifiers worth putting where an identifier stands: digests,
// signature and key algorithms, content types, attributes, curves.
const Bytes kOids[] = {
    {0x2B, 0x0E, 0x03, 0x02, 0x1A},                                      // sha1
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01},              // sha256
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02},              // sha384
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03},              // sha512
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04},              // sha224
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01},              // rsaEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05},              // sha1WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B},              // sha256WithRSAEncryption
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A},              // RSASSA-PSS
    {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01},                          // ecPublicKey
    {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02},                    // ecdsa-with-SHA256
    {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03},                    // ecdsa-with-SHA384
    {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01},                          // ecdsa-with-SHA1
    {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},                    // prime256v1
    {0x2B, 0x81, 0x04, 0x00, 0x22},                                      // secp384r1
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01},              // data
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02},              // signedData
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03},              // contentType
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04},              // messageDigest
    {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05},              // signingTime
};

// Tags a node may be turned into.
const std::uint8_t kTags[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x0C, 0x13, 0x17, 0x30, 0x31, 0xA0, 0xA1, 0x80, 0x81};

std::size_t Pick(std::minstd_rand &rng, std::size_t n) { return n ? rng() % n : 0; }

void MutateBytes(Bytes &bytes, std::size_t room) {
    const std::size_t size = bytes.size();
    bytes.resize(size + room);
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

// One change to the tree; false when the chosen change does not apply.
bool MutateTree(DerNode &root, std::minstd_rand &rng) {
    std::vector<NodePlace> nodes = Nodes(root);
    NodePlace place = nodes[Pick(rng, nodes.size())];
    DerNode &node = *place.node;
    switch (rng() % 8) {
        case 0:  // a primitive's value
        case 1:
            if (node.constructed && !node.opaque) return false;
            MutateBytes(node.content, 16);
            return true;
        case 2:  // an identifier from the table
            if (node.constructed || node.tag != Bytes{0x06}) return false;
            node.content = kOids[Pick(rng, std::size(kOids))];
            return true;
        case 3:  // a part twice: two signers, a repeated attribute
            if (!node.constructed || node.opaque || node.children.empty() || node.children.size() > 8) return false;
            node.children.insert(node.children.begin() + static_cast<long>(Pick(rng, node.children.size() + 1)),
                                 node.children[Pick(rng, node.children.size())]);
            return true;
        case 4:  // a part left out
            if (!node.constructed || node.children.empty()) return false;
            node.children.erase(node.children.begin() + static_cast<long>(Pick(rng, node.children.size())));
            return true;
        case 5:  // two parts swapped
            if (!node.constructed || node.children.size() < 2) return false;
            std::swap(node.children[Pick(rng, node.children.size())], node.children[Pick(rng, node.children.size())]);
            return true;
        case 6: {  // a node in place of another
            if (!place.parent) return false;
            const NodePlace &from = nodes[Pick(rng, nodes.size())];
            if (from.node == place.parent) return false;
            DerNode copy = *from.node;
            place.parent->children[place.index] = std::move(copy);
            return true;
        }
        default: {  // another tag, the value kept
            const std::uint8_t tag = kTags[Pick(rng, std::size(kTags))];
            const bool constructed = (tag & 0x20) != 0;
            if (constructed != node.constructed) return false;
            node.tag = Bytes{tag};
            return true;
        }
    }
}

std::size_t Store(const WindowFile &file, std::uint8_t *data, std::size_t maxSize) {
    const Bytes out = AssembleWindowFile(file);
    if (out.size() > maxSize) return 0;
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};

}  // namespace

std::optional<WindowFile> SplitWindowFile(const std::uint8_t *data, std::size_t size) {
    const std::uint8_t *end = data + size;
    const std::uint8_t *open = std::find(data, end, '<');
    if (open == end) return std::nullopt;
    const std::uint8_t *close = std::find(open + 1, end, '>');
    if (close == end) return std::nullopt;
    WindowFile file;
    file.first.assign(data, open);
    const std::uint8_t *p = open + 1;
    file.message.reserve(static_cast<std::size_t>(close - p) / 2);
    for (; p + 1 < close && HexDigit(p[0]) >= 0 && HexDigit(p[1]) >= 0; p += 2)
        file.message.push_back(static_cast<std::uint8_t>(HexDigit(p[0]) * 16 + HexDigit(p[1])));
    file.padding = static_cast<std::size_t>(close - p);
    file.second.assign(close + 1, end);
    return file;
}

Bytes AssembleWindowFile(const WindowFile &file) {
    static const char kDigits[] = "0123456789ABCDEF";
    Bytes out;
    out.reserve(file.first.size() + 2 * file.message.size() + file.padding + 2 + file.second.size());
    out.assign(file.first.begin(), file.first.end());
    out.push_back('<');
    for (std::uint8_t b : file.message) {
        out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
    }
    out.insert(out.end(), file.padding, '0');
    out.push_back('>');
    out.insert(out.end(), file.second.begin(), file.second.end());
    return out;
}

std::size_t MutateWindowFile(std::uint8_t *data, std::size_t size, std::size_t maxSize, unsigned seed) {
    std::minstd_rand rng(seed);
    std::optional<WindowFile> file = SplitWindowFile(data, size);
    if (!file || rng() % 16 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    switch (rng() % 16) {
        case 0:  // the signed content
            MutateBytes(rng() % 2 ? file->first : file->second, 8);
            break;
        case 1:  // the padding
            file->padding = rng() % 24;
            break;
        case 2:  // the message's bytes as bytes
            MutateBytes(file->message, 16);
            break;
        default: {
            std::optional<DerNode> tree = ParseDer(file->message.data(), file->message.size());
            if (!tree) {
                MutateBytes(file->message, 16);
                break;
            }
            for (int tries = 0; tries < 8 && !MutateTree(*tree, rng); ++tries) {
            }
            file->message = EncodeDer(*tree, true);
        }
    }
    const std::size_t stored = Store(*file, data, maxSize);
    return stored ? stored : LLVMFuzzerMutate(data, size, maxSize);
}

// The digest RSASSA-PSS parameters name (SHA-1 when they name none), for a
// PSS signature algorithm whose parameters decode; else none.
int PssDigest(const DerNode &signatureAlgorithm) {
    const Bytes der = EncodeDer(signatureAlgorithm);
    const unsigned char *p = der.data();
    X509_ALGOR *algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size()));
    int nid = NID_undef;
    if (algorithm && OBJ_obj2nid(algorithm->algorithm) == NID_rsassaPss) {
        RSA_PSS_PARAMS *pss = static_cast<RSA_PSS_PARAMS *>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), algorithm->parameter));
        if (pss) nid = pss->hashAlgorithm ? OBJ_obj2nid(pss->hashAlgorithm->algorithm) : NID_sha1;
        RSA_PSS_PARAMS_free(pss);
    }
    X509_ALGOR_free(algorithm);
    return nid == NID_sha1 || nid == NID_sha224 || nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512
               ? nid
               : NID_undef;
}

// The digest Korvane takes for a signer: the one its digest algorithm names,
// else the one in its signature algorithm, else the first of the outer set;
// as an AlgorithmIdentifier node. Nothing when none names a digest.
std::optional<DerNode> SignerDigestAlgorithm(const DerNode &signer, const DerNode &outer, bool attributes) {
    auto digestOf = [](const DerNode &algorithm, bool signatureToo) -> int {
        if (algorithm.children.empty() || algorithm.children[0].tag != Bytes{0x06}) return NID_undef;
        const Bytes &oid = algorithm.children[0].content;
        Bytes der = {0x06, static_cast<std::uint8_t>(oid.size())};
        der.insert(der.end(), oid.begin(), oid.end());
        const unsigned char *p = der.data();
        ASN1_OBJECT *object = oid.size() < 0x80 ? d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size())) : nullptr;
        const int nid = object ? OBJ_obj2nid(object) : NID_undef;
        ASN1_OBJECT_free(object);
        // The digests Korvane knows; any other one it passes over, as here.
        if (nid == NID_sha1 || nid == NID_sha224 || nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512)
            return nid;
        // The signature algorithms Korvane takes a digest from: PKCS #1 v1.5
        // and ECDSA with those digests. Others that OpenSSL knows (DSA, the
        // older RSA identifiers) name none for it.
        int digest = NID_undef, key = NID_undef;
        if (!signatureToo || nid == NID_undef || !OBJ_find_sigid_algs(nid, &digest, &key)) return NID_undef;
        if (key != NID_rsaEncryption && key != NID_X9_62_id_ecPublicKey) return NID_undef;
        static const int kSignatures[] = {NID_sha1WithRSAEncryption, NID_sha224WithRSAEncryption,
                                          NID_sha256WithRSAEncryption, NID_sha384WithRSAEncryption,
                                          NID_sha512WithRSAEncryption, NID_ecdsa_with_SHA1, NID_ecdsa_with_SHA224,
                                          NID_ecdsa_with_SHA256, NID_ecdsa_with_SHA384, NID_ecdsa_with_SHA512};
        return std::find(std::begin(kSignatures), std::end(kSignatures), nid) != std::end(kSignatures) ? digest
                                                                                                   : NID_undef;
    };
    const DerNode &signature = signer.children[attributes ? 4 : 3];
    int nid = digestOf(signer.children[2], true);
    if (nid == NID_undef) nid = digestOf(signature, true);
    if (nid == NID_undef) nid = PssDigest(signature);
    for (std::size_t i = 0; nid == NID_undef && i < outer.children.size(); ++i) nid = digestOf(outer.children[i], true);
    if (nid == NID_undef) return std::nullopt;
    ASN1_OBJECT *object = OBJ_nid2obj(nid);
    unsigned char *der = nullptr;
    const int size = object ? i2d_ASN1_OBJECT(object, &der) : -1;
    if (size <= 2) return std::nullopt;
    DerNode oid{Bytes{0x06}, false, Bytes(der + 2, der + size), {}};
    OPENSSL_free(der);
    return DerNode{Bytes{0x30}, true, {}, {oid}};
}

// A node's first part, also when what follows it does not parse or the node
// is marked primitive (Korvane reads a SET by its tag number).
std::optional<DerNode> FirstPart(const DerNode &node) {
    if (node.constructed && !node.opaque)
        return node.children.empty() ? std::nullopt : std::optional<DerNode>(node.children[0]);
    return ParseDer(node.content.data(), node.content.size());
}

// The certificate's key identifier as the platform takes it: its subject key
// identifier extension, else the SHA-1 of its public key's bits. Read on its
// own, so that another extension that does not parse plays no part.
std::optional<Bytes> KeyIdentifierOf(const Bytes &certificate) {
    const unsigned char *p = certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())),
                                                     &X509_free);
    if (!cert) return std::nullopt;
    const int at = X509_get_ext_by_NID(cert.get(), NID_subject_key_identifier, -1);
    if (at >= 0) {
        const ASN1_OCTET_STRING *data = X509_EXTENSION_get_data(X509_get_ext(cert.get(), at));
        const unsigned char *q = ASN1_STRING_get0_data(data);
        ASN1_OCTET_STRING *id = d2i_ASN1_OCTET_STRING(nullptr, &q, ASN1_STRING_length(data));
        if (!id) return Bytes{};
        Bytes out(ASN1_STRING_get0_data(id), ASN1_STRING_get0_data(id) + ASN1_STRING_length(id));
        ASN1_OCTET_STRING_free(id);
        return out;
    }
    const ASN1_BIT_STRING *key = X509_get0_pubkey_bitstr(cert.get());
    if (!key) return std::nullopt;
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(ASN1_STRING_get0_data(key), static_cast<std::size_t>(ASN1_STRING_length(key)), out.data());
    return out;
}

std::optional<Bytes> FirstSignerMessage(const Bytes &message, const Bytes &certificate) {
    std::optional<DerNode> info = ParseDer(message.data(), message.size());
    // ContentInfo { type, [0] { SignedData { version, digests, content, [0] certs, [1] crls, signers } } }
    if (!info || info->children.size() < 2) return std::nullopt;
    const std::optional<DerNode> signedData = FirstPart(info->children[1]);
    if (!signedData || signedData->children.size() < 4) return std::nullopt;
    const std::optional<DerNode> first = FirstPart(signedData->children.back());
    if (!first) return std::nullopt;
    // SignerInfo { version, sid, digest, [0] signed attributes?, signature algorithm, signature, [1]? }
    const DerNode &signer = *first;
    if (signer.children.size() < 5) return std::nullopt;
    const bool attributes = signer.children[3].tag == Bytes{0xA0};
    if (signer.children.size() < (attributes ? 6u : 5u)) return std::nullopt;
    std::optional<DerNode> cert = ParseDer(certificate.data(), certificate.size());
    const std::optional<DerNode> digest = SignerDigestAlgorithm(signer, signedData->children[1], attributes);
    if (!cert || !digest) return std::nullopt;

    auto primitive = [](std::uint8_t tag, Bytes content) { return DerNode{Bytes{tag}, false, std::move(content), {}}; };
    auto constructed = [](std::uint8_t tag, std::vector<DerNode> children) {
        return DerNode{Bytes{tag}, true, {}, std::move(children)};
    };
    // The signer's identifier: issuer and serial number. A key identifier
    // must name the certificate Korvane took; it is then given to OpenSSL as
    // that certificate's issuer and serial number (the identifier is not
    // signed), since OpenSSL matches no key identifier of a certificate with
    // any extension that does not parse, where the platform reads the key
    // identifier alone.
    DerNode sid = signer.children[1];
    if (sid.tag == Bytes{0x80}) {
        const std::optional<Bytes> keyId = KeyIdentifierOf(certificate);
        if (!keyId || *keyId != sid.content) return std::nullopt;
        // Certificate { TBSCertificate { [0] version?, serial, signature, issuer, ... }, ... }
        if (cert->children.empty()) return std::nullopt;
        const DerNode &tbs = cert->children[0];
        const std::size_t serial = !tbs.children.empty() && tbs.children[0].tag == Bytes{0xA0} ? 1 : 0;
        if (tbs.children.size() < serial + 3) return std::nullopt;
        sid = constructed(0x30, {tbs.children[serial + 2], tbs.children[serial]});
    } else {
        if (sid.children.size() < 2) return std::nullopt;
        sid.children.resize(2);
    }
    DerNode reducedSigner = constructed(0x30, {primitive(0x02, {1}), sid, *digest});
    if (attributes) reducedSigner.children.push_back(signer.children[3]);
    // The signature algorithm's identifier and its parameters, nothing after them.
    const DerNode &signatureAlgorithm = signer.children[attributes ? 4 : 3];
    if (signatureAlgorithm.children.empty() || signatureAlgorithm.children[0].tag != Bytes{0x06}) return std::nullopt;
    DerNode algorithm = signatureAlgorithm;
    algorithm.children.resize(std::min<std::size_t>(algorithm.children.size(), 2));
    reducedSigner.children.push_back(algorithm);
    reducedSigner.children.push_back(signer.children[attributes ? 5 : 4]);
    const Bytes dataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes signedDataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    DerNode reduced = constructed(
        0x30, {primitive(0x02, {1}), constructed(0x31, {*digest}), constructed(0x30, {primitive(0x06, dataOid)}),
               constructed(0xA0, {*cert}), constructed(0x31, {reducedSigner})});
    return EncodeDer(constructed(0x30, {primitive(0x06, signedDataOid), constructed(0xA0, {reduced})}));
}

std::optional<Bytes> WithoutTheCertificate(const Bytes &message, const Bytes &certificate) {
    std::optional<DerNode> info = ParseDer(message.data(), message.size());
    // ContentInfo { type, [0] { SignedData { version, digests, content, [0] certificates, ... } } }
    if (!info || info->children.size() != 2 || info->children[1].children.size() != 1) return std::nullopt;
    DerNode &signedData = info->children[1].children[0];
    if (signedData.children.size() < 5) return std::nullopt;
    const DerNode &certificates = signedData.children[3];
    if (certificates.tag != Bytes{0xA0} || certificates.children.size() != 1 ||
        EncodeDer(certificates.children[0]) != certificate)
        return std::nullopt;
    signedData.children.erase(signedData.children.begin() + 3);
    return EncodeDer(*info);
}

bool OpensslAccepts(const Bytes &message, const Bytes &content, std::string *why, X509 *certificate) {
    const unsigned char *p = message.data();
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())));
    bool accepted = false;
    if (cms) {
        static const std::uint8_t kNothing = 0;
        std::unique_ptr<BIO, BioFree> in(
            BIO_new_mem_buf(content.empty() ? &kNothing : content.data(), static_cast<int>(content.size())));
        STACK_OF(X509) *offered = certificate ? sk_X509_new_null() : nullptr;
        if (offered) sk_X509_push(offered, certificate);
        accepted = in && CMS_verify(cms.get(), offered, nullptr, in.get(), nullptr,
                                    CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        sk_X509_free(offered);
    }
    if (!accepted && why) {
        char text[256];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        *why = cms ? text : "not a CMS message";
    }
    ERR_clear_error();
    return accepted;
}

}  // namespace korvane::fuzz
