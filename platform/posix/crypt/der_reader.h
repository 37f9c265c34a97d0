// A reader for DER: one tag-length-value item at a time, definite lengths
// only, never reading past the bytes it was given. A malformed header is a
// bad tag; an item that runs past the end is an early end of data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane_platform.h"

namespace korvane::crypt {

struct DerItem {
    BYTE tag = 0;
    const BYTE *begin = nullptr;    // the header's first byte
    const BYTE *content = nullptr;  // the value
    std::size_t length = 0;         // of the value
    const BYTE *end() const { return content + length; }
    std::size_t size() const { return static_cast<std::size_t>(end() - begin); }
};

class DerReader {
public:
    DerReader(const BYTE *data, std::size_t size) : at_(data), end_(data + size) {}
    explicit DerReader(const DerItem &item) : DerReader(item.content, item.length) {}

    bool AtEnd() const { return at_ == end_; }
    // The failure of the first read that failed, 0 while none did.
    DWORD error() const { return error_; }

    // The next item, whatever its tag; false at the end or on a fault.
    bool Next(DerItem &item) {
        if (error_ || AtEnd()) return Fail(CRYPT_E_ASN1_EOD);
        const BYTE *p = at_;
        item.begin = p;
        item.tag = *p++;
        if ((item.tag & 0x1F) == 0x1F) return Fail(CRYPT_E_ASN1_BADTAG);  // no high tag numbers here
        if (p == end_) return Fail(CRYPT_E_ASN1_EOD);
        std::size_t length = *p++;
        if (length & 0x80) {
            const std::size_t octets = length & 0x7F;
            if (octets == 0 || octets > 4) return Fail(CRYPT_E_ASN1_BADTAG);  // indefinite or huge
            if (static_cast<std::size_t>(end_ - p) < octets) return Fail(CRYPT_E_ASN1_EOD);
            length = 0;
            for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | *p++;
        }
        if (static_cast<std::size_t>(end_ - p) < length) return Fail(CRYPT_E_ASN1_EOD);
        item.content = p;
        item.length = length;
        at_ = p + length;
        return true;
    }

    // The next item, which must carry the tag.
    bool Expect(BYTE tag, DerItem &item) {
        if (!error_ && !AtEnd() && *at_ != tag) return Fail(CRYPT_E_ASN1_BADTAG);
        return Next(item);
    }

    // The next item when it carries the tag; otherwise nothing is consumed.
    bool Optional(BYTE tag, DerItem &item) {
        if (error_ || AtEnd() || *at_ != tag) return false;
        return Next(item);
    }

private:
    bool Fail(DWORD error) {
        if (!error_) error_ = error;
        return false;
    }

    const BYTE *at_;
    const BYTE *end_;
    DWORD error_ = 0;
};

}  // namespace korvane::crypt
