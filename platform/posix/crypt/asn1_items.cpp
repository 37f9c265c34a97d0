// ASN.1 items read and written with OpenSSL's generic decoder and encoder: see asn1_items.h.
#include "asn1_items.h"

namespace korvane::crypt {

AnySequence DecodeItems(const BYTE *data, std::size_t size, bool set) {
    const unsigned char *p = data;
    const long length = static_cast<long>(size);
    return AnySequence(set ? d2i_ASN1_SET_ANY(nullptr, &p, length) : d2i_ASN1_SEQUENCE_ANY(nullptr, &p, length));
}

AnySequence ItemsOf(const ASN1_TYPE *item) {
    // For these two types the value's string holds the tag and length as well, so DecodeItems can
    // parse it as it stands.
    if (!item || (item->type != V_ASN1_SEQUENCE && item->type != V_ASN1_SET)) return nullptr;
    const ASN1_STRING *encoding = item->value.asn1_string;
    return DecodeItems(ASN1_STRING_get0_data(encoding), static_cast<std::size_t>(ASN1_STRING_length(encoding)),
                       item->type == V_ASN1_SET);
}

std::vector<BYTE> EncodeItems(std::vector<ASN1_TYPE *> items, bool set) {
    AnySequence sequence(sk_ASN1_TYPE_new_null());
    bool complete = sequence != nullptr;
    // Ownership moves item by item: a pushed item is freed with sequence, and from the first null
    // item or failed push on, the rest are freed here. The caller's pointers are spent whatever
    // the result.
    for (ASN1_TYPE *item : items) {
        if (complete && item && sk_ASN1_TYPE_push(sequence.get(), item) > 0) continue;
        complete = false;
        ASN1_TYPE_free(item);
    }
    if (!complete) return {};
    unsigned char *der = nullptr;
    // Given a null der, the encoder allocates the buffer itself, hence the copy and OPENSSL_free
    // below.
    const int n = set ? i2d_ASN1_SET_ANY(sequence.get(), &der) : i2d_ASN1_SEQUENCE_ANY(sequence.get(), &der);
    std::vector<BYTE> out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

ASN1_TYPE *StringItem(int type, const std::vector<BYTE> &bytes) {
    ASN1_STRING *value = ASN1_STRING_type_new(type);
    ASN1_TYPE *item = ASN1_TYPE_new();
    // Both free functions accept null, so one branch serves every failure.
    if (!value || !item || ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size())) != 1) {
        ASN1_STRING_free(value);
        ASN1_TYPE_free(item);
        return nullptr;
    }
    // The item takes over value here, so freeing the item frees both.
    ASN1_TYPE_set(item, type, value);
    return item;
}

}  // namespace korvane::crypt
