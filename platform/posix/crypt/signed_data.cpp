// An encoded SignedData as OpenSSL's CMS decoder reads it: see signed_data.h.
#include "signed_data.h"

#include <algorithm>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "asn1_items.h"
#include "cert_context.h"

namespace korvane::crypt {
namespace {

// The length of a DER SEQUENCE's whole encoding at `data`, header included;
// 0 when its length is indefinite or runs past `size`.
std::size_t DerLength(const BYTE *data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t length = data[1], header = 2;
    if (length == 0x80 || length > 0x84) return 0;
    if (length > 0x80) {
        const std::size_t bytes = length - 0x80;
        if (size < 2 + bytes) return 0;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | data[2 + i];
        header += bytes;
    }
    return length <= size - header ? header + length : 0;
}

// This thread's message kept by KeepParsed, if any.
thread_local SignedData spareParsed;

// Why the decoder stopped: input cut short, or anything else.
DWORD DecodeFailure() {
    DWORD error = CRYPT_E_ASN1_BADTAG;
    // The first error queued is the innermost cause.
    const unsigned long first = ERR_peek_error();
    if (ERR_GET_LIB(first) == ERR_LIB_ASN1) {
        switch (ERR_GET_REASON(first)) {
            case ASN1_R_HEADER_TOO_LONG:
            case ASN1_R_TOO_LONG:
            case ASN1_R_NOT_ENOUGH_DATA:
            case ASN1_R_MISSING_EOC:
                error = CRYPT_E_ASN1_EOD;
                break;
            default:
                break;
        }
    }
    ERR_clear_error();
    return error;
}

// The value of an explicit [0] item, whose value holds its whole encoding.
AnySequence ExplicitSequence(const ASN1_TYPE *item) {
    if (item->type != V_ASN1_OTHER) return nullptr;
    const unsigned char *start = ASN1_STRING_get0_data(item->value.asn1_string);
    const long total = ASN1_STRING_length(item->value.asn1_string);
    const unsigned char *p = start;
    long length = 0;
    int tag = 0, cls = 0;
    // Bit 0x80 is how ASN1_get_object reports a header it could not read.
    if (ASN1_get_object(&p, &length, &tag, &cls, total) & 0x80) return nullptr;
    // The size is what remains after the header, not length, which is 0 for an indefinite-length
    // encoding.
    return DecodeItems(p, static_cast<std::size_t>(total - (p - start)));
}

// The SignedData's own set of digest algorithms, which the CMS interface
// does not show: ContentInfo { type, [0] { version, digest algorithms, ... } }.
std::vector<std::string> OuterDigestOids(const BYTE *data, std::size_t size) {
    std::vector<std::string> oids;
    AnySequence contentInfo = DecodeItems(data, size);
    if (!contentInfo || sk_ASN1_TYPE_num(contentInfo.get()) < 2) return oids;
    AnySequence body = ExplicitSequence(sk_ASN1_TYPE_value(contentInfo.get(), 1));
    if (!body || sk_ASN1_TYPE_num(body.get()) < 2) return oids;
    AnySequence algorithms = ItemsOf(sk_ASN1_TYPE_value(body.get(), 1));
    for (int i = 0; algorithms && i < sk_ASN1_TYPE_num(algorithms.get()); ++i) {
        AnySequence algorithm = ItemsOf(sk_ASN1_TYPE_value(algorithms.get(), i));
        if (!algorithm || sk_ASN1_TYPE_num(algorithm.get()) < 1) continue;
        const ASN1_TYPE *oid = sk_ASN1_TYPE_value(algorithm.get(), 0);
        if (oid->type == V_ASN1_OBJECT) oids.push_back(DottedOid(oid->value.object));
    }
    ERR_clear_error();
    return oids;
}

// The content octets of an INTEGER as encoded, sign byte included.
std::vector<BYTE> IntegerContent(const ASN1_INTEGER *value) {
    const int n = i2d_ASN1_INTEGER(value, nullptr);
    if (n <= 0) return {};
    std::vector<BYTE> der(static_cast<std::size_t>(n));
    unsigned char *out = der.data();
    i2d_ASN1_INTEGER(value, &out);
    const unsigned char *p = der.data();
    long length = 0;
    int tag = 0, cls = 0;
    if (ASN1_get_object(&p, &length, &tag, &cls, n) & 0x80) return {};
    return std::vector<BYTE>(p, p + length);
}

}  // namespace

std::string DottedOid(const ASN1_OBJECT *oid) {
    char text[128];
    const int n = oid ? OBJ_obj2txt(text, sizeof text, oid, 1) : 0;
    // OBJ_obj2txt returns the full length even when the text was cut, so 128 or more means
    // truncation. An empty string is returned then, as a shortened identifier could pass for
    // another one.
    return (n > 0 && n < static_cast<int>(sizeof text)) ? std::string(text) : std::string();
}

DWORD ParseSignedData(const BYTE *data, std::size_t size, SignedData &out) {
    // Nothing at all is an early end; anything but a SEQUENCE is a bad tag,
    // however long the decoder would take it to be.
    if (size == 0) return CRYPT_E_ASN1_EOD;
    if (data[0] != V_ASN1_SEQUENCE + V_ASN1_CONSTRUCTED) return CRYPT_E_ASN1_BADTAG;
    const std::size_t der = DerLength(data, size);
    if (der && spareParsed.cms && spareParsed.encoding.size() == der &&
        std::equal(data, data + der, spareParsed.encoding.begin())) {
        out = std::move(spareParsed);
        spareParsed = SignedData{};
        return 0;
    }
    ERR_clear_error();
    const unsigned char *p = data;
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size)));
    if (!cms) return DecodeFailure();
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return CRYPT_E_INVALID_MSG_TYPE;
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) out.signers.push_back(sk_CMS_SignerInfo_value(signers, i));
    out.digestOids = OuterDigestOids(data, static_cast<std::size_t>(p - data));
    out.cms = std::move(cms);
    if (der == static_cast<std::size_t>(p - data)) out.encoding.assign(data, data + der);
    return 0;
}

void KeepParsed(SignedData &&parsed) noexcept {
    if (!parsed.cms || parsed.encoding.empty()) return;
    spareParsed = std::move(parsed);
}

// A signer is named either by key identifier or by issuer and serial number, so only one of the
// two forms is filled. All fields stay empty when the signer's identifier cannot be read.
SignerId SignerIdOf(CMS_SignerInfo *signer) {
    SignerId id;
    ASN1_OCTET_STRING *keyId = nullptr;
    X509_NAME *issuer = nullptr;
    ASN1_INTEGER *serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) return id;
    if (keyId) {
        const BYTE *bytes = ASN1_STRING_get0_data(keyId);
        id.keyId.assign(bytes, bytes + ASN1_STRING_length(keyId));
        return id;
    }
    const int n = issuer ? i2d_X509_NAME(issuer, nullptr) : 0;
    if (n > 0) {
        id.issuer.resize(static_cast<std::size_t>(n));
        unsigned char *q = id.issuer.data();
        i2d_X509_NAME(issuer, &q);
    }
    const std::vector<BYTE> content = serial ? IntegerContent(serial) : std::vector<BYTE>{};
    // The platform keeps integers with the low byte first, so content 00 80 becomes 80 00, sign
    // byte included.
    id.serial = ReverseBytes(content.data(), content.size());
    return id;
}

}  // namespace korvane::crypt
