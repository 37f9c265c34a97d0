// Items of any type, read and written with OpenSSL's generic ASN.1 decoder
// and encoder, for the few structures the typed interfaces do not show.
#pragma once

#include <openssl/asn1.h>

#include <memory>
#include <vector>

#include "korvane_platform.h"

namespace korvane::crypt {

struct AnySequenceFree {
    void operator()(ASN1_SEQUENCE_ANY *s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};
using AnySequence = std::unique_ptr<ASN1_SEQUENCE_ANY, AnySequenceFree>;

// The items of the SEQUENCE (or SET) that `size` bytes at `data` encode;
// null when they encode none.
AnySequence DecodeItems(const BYTE *data, std::size_t size, bool set = false);
// The items of a SEQUENCE or SET item, whose value holds its whole encoding.
AnySequence ItemsOf(const ASN1_TYPE *item);

// A SEQUENCE (or SET) of the items, DER; the items are taken over. Empty
// when it cannot be made.
std::vector<BYTE> EncodeItems(std::vector<ASN1_TYPE *> items, bool set = false);
// An item of a string type (OCTET STRING) or of a constructed type whose
// whole encoding the bytes are (SEQUENCE, SET); null when out of memory.
ASN1_TYPE *StringItem(int type, const std::vector<BYTE> &bytes);

}  // namespace korvane::crypt
