// Detached signatures made with OpenSSL's CMS code, and edits of their DER: see signature_fixtures.h.
#include "posix/signature_fixtures.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <stdexcept>

namespace korvane::test {
namespace {

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};

// `header` counts the tag and all length octets, `length` the content alone; the next item starts
// at their sum.
struct Item {
    unsigned char tag;
    std::size_t header;
    std::size_t length;
};

// Handles one-byte tags and definite lengths. A length byte below 0x80 is the length itself;
// otherwise its low seven bits count the octets that follow, high byte first: 82 01 2C gives
// length 300 and header 4. Reading past the end of the buffer throws through at().
Item ReadHeader(const Bytes &der, std::size_t at) {
    Item item{der.at(at), 2, der.at(at + 1)};
    if (item.length & 0x80) {
        const std::size_t octets = item.length & 0x7F;
        item.length = 0;
        for (std::size_t i = 0; i < octets; ++i) item.length = (item.length << 8) | der.at(at + 2 + i);
        item.header += octets;
    }
    return item;
}

// Holds references, so both byte strings must outlive the rebuild. One object is passed down the
// whole recursion, which makes `seen` count matches across all levels.
struct Replacement {
    const Bytes &from;
    const Bytes &to;
    unsigned only;
    unsigned seen = 0;
};

// Walks the items in [begin, end) and returns their new encoding without a header of their own;
// the caller wraps it. Offsets stay relative to the whole `der` at every depth.
Bytes Rebuild(const Bytes &der, std::size_t begin, std::size_t end, Replacement &r) {
    Bytes out;
    for (std::size_t at = begin; at < end;) {
        const Item item = ReadHeader(der, at);
        const std::size_t size = item.header + item.length;
        Bytes whole(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + size));
        // The count goes up on every match, before it is compared, so with `only` 2 the first
        // match raises it to 1 and is kept, and the second is replaced. A replaced item is not
        // searched further, so `to` may itself contain `from`.
        if (whole == r.from && (++r.seen == r.only || r.only == 0)) {
            out.insert(out.end(), r.to.begin(), r.to.end());
        } else if (item.tag & 0x20) {
            Bytes inner = Rebuild(der, at + item.header, at + size, r);
            // The header is made anew from the size of the rebuilt content, so a change deep
            // inside can even change the number of length octets of the items around it.
            Bytes rebuilt = Tlv(item.tag, inner);
            out.insert(out.end(), rebuilt.begin(), rebuilt.end());
        } else {
            out.insert(out.end(), whole.begin(), whole.end());
        }
        at += size;
    }
    return out;
}

}  // namespace

Bytes Tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes octets;
        // Puts each low byte in front of the ones before it, which gives high byte first with no
        // leading zero: 300 becomes 01 2C, behind a count byte of 82.
        for (std::size_t v = n; v; v >>= 8) octets.insert(octets.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The item must be constructed, since its content is read as a run of items. Only the first level
// is returned, in encoded order; empty content gives an empty list.
std::vector<Bytes> ChildItems(const Bytes &item) {
    const Item outer = ReadHeader(item, 0);
    std::vector<Bytes> children;
    for (std::size_t at = outer.header; at < outer.header + outer.length;) {
        const Item child = ReadHeader(item, at);
        const auto begin = item.begin() + static_cast<long>(at);
        children.emplace_back(begin, begin + static_cast<long>(child.header + child.length));
        at += child.header + child.length;
    }
    return children;
}

Bytes ReplaceItem(const Bytes &der, const Bytes &from, const Bytes &to, unsigned only) {
    Replacement r{from, to, only};
    return Rebuild(der, 0, der.size(), r);
}

Bytes OidItem(const std::string &dotted) {
    ASN1_OBJECT *object = OBJ_txt2obj(dotted.c_str(), 1);
    if (!object) throw std::runtime_error("bad OID " + dotted);
    // The first call only measures. The second writes and moves its pointer forward, so it gets
    // the copy `p`.
    Bytes out(static_cast<std::size_t>(i2d_ASN1_OBJECT(object, nullptr)));
    unsigned char *p = out.data();
    i2d_ASN1_OBJECT(object, &p);
    ASN1_OBJECT_free(object);
    return out;
}

Bytes AlgorithmItem(const std::string &dotted) {
    Bytes content = OidItem(dotted);
    // 05 00 is the complete encoding of NULL.
    content.insert(content.end(), {0x05, 0x00});
    return Tlv(0x30, content);
}

namespace {

// A SignedData with an empty signer set, which CMS will not make.
Bytes NoSignerMessage(const Identity &holder, bool includeCertificates) {
    PKCS7 *p7 = PKCS7_new();
    if (!p7 || !PKCS7_set_type(p7, NID_pkcs7_signed) || !PKCS7_content_new(p7, NID_pkcs7_data) ||
        (includeCertificates && !PKCS7_add_certificate(p7, holder.cert.get())))
        throw std::runtime_error("PKCS7 set-up failed");
    // Drops the embedded content, leaving only its type. Nothing is hashed or signed, so the
    // result does not depend on the caller's content.
    PKCS7_set_detached(p7, 1);
    Bytes out(static_cast<std::size_t>(i2d_PKCS7(p7, nullptr)));
    unsigned char *p = out.data();
    i2d_PKCS7(p7, &p);
    PKCS7_free(p7);
    return out;
}

}  // namespace

Bytes CmsSign(const Identity &signer, const Bytes &content, const CmsOptions &options) {
    // Only `includeCertificates` still counts on this path; the content, the digest and the other
    // options are ignored.
    if (options.noSigners) return NoSignerMessage(signer, options.includeCertificates);
    // CMS_PARTIAL keeps CMS_sign from finishing the message, so that signers with a chosen digest
    // can be added before CMS_final hashes the content. CMS_BINARY stops line endings from being
    // translated, which would change the signed bytes.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL |
                           (options.signedAttributes ? 0u : CMS_NOATTR) |
                           (options.includeCertificates ? 0u : CMS_NOCERTS);
    // An empty vector may return a null data pointer, which BIO_new_mem_buf refuses; this byte
    // gives it a valid address to go with length 0.
    static const unsigned char nothing = 0;
    std::unique_ptr<BIO, BioFree> data(
        BIO_new_mem_buf(content.empty() ? &nothing : content.data(), static_cast<int>(content.size())));
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) throw std::runtime_error("CMS_sign failed");
    std::vector<const Identity *> signers{&signer};
    signers.insert(signers.end(), options.moreSigners.begin(), options.moreSigners.end());
    for (const Identity *id : signers)
        if (!CMS_add1_signer(cms.get(), id->cert.get(), id->key.get(), options.md, flags))
            throw std::runtime_error("CMS_add1_signer failed");
    if (CMS_final(cms.get(), data.get(), nullptr, flags) != 1) throw std::runtime_error("CMS_final failed");
    Bytes out(static_cast<std::size_t>(i2d_CMS_ContentInfo(cms.get(), nullptr)));
    unsigned char *p = out.data();
    i2d_CMS_ContentInfo(cms.get(), &p);
    return out;
}

std::vector<Bytes> SignatureItems(const Bytes &der) {
    const unsigned char *p = der.data();
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    std::vector<Bytes> out;
    // Bytes that do not parse as CMS give an empty list, not an exception, so a caller that needs
    // a signature has to check for one.
    if (!cms) return out;
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, i));
        const unsigned char *bytes = ASN1_STRING_get0_data(value);
        // The value belongs to `cms`, so it is copied before that is freed. Wrapped as an OCTET
        // STRING item it can serve directly as ReplaceItem's `from`.
        out.push_back(Tlv(0x04, Bytes(bytes, bytes + ASN1_STRING_length(value))));
    }
    return out;
}

}  // namespace korvane::test
