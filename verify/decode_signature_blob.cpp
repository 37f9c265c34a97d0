// DecodeSignatureBlob: the window's hexadecimal text back into the encoded
// detached message.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "signature_window.h"

namespace korvane {
namespace {

// The 30 82 form: characters 4 to 7 hold the message's body length, read by
// strtoul; the four header bytes come on top of it.
constexpr std::size_t kLengthFieldAt = 4;
constexpr std::size_t kLengthFieldDigits = 4;
constexpr std::uint64_t kHeaderBytes = 4;

// Nesting deeper than this is no message a signer writes; the walk stops.
constexpr int kMaxIndefiniteDepth = 32;

// Any character that is not a hexadecimal digit counts as 15.
unsigned HexValue(BYTE c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10u;
    return 15;
}

// The text as the bytes it spells, two characters each; never past the text.
class HexBytes {
public:
    explicit HexBytes(const ArrayBuffer &text) : digits_(text.data()), count_(text.size() / 2) {}
    std::uint64_t count() const { return count_; }
    BYTE at(std::uint64_t i) const {
        return static_cast<BYTE>(16 * HexValue(digits_[2 * i]) + HexValue(digits_[2 * i + 1]));
    }

private:
    const BYTE *digits_;
    std::uint64_t count_;
};

// The declared body length, read by strtoul base 16 with all its rules
// (white space, sign, 0x prefix); a minus sign wraps it modulo 2^32.
DWORD DeclaredLength(const ArrayBuffer &text) {
    char field[kLengthFieldDigits + 1];
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data() + kLengthFieldAt, kLengthFieldDigits);
    return static_cast<DWORD>(std::strtoul(field, nullptr, 16));
}

// The encoded length of a 30 82 text, as it has always been decoded; none
// when the text cannot hold its length field or what the field declares.
std::optional<std::uint64_t> TwoByteFormLength(const ArrayBuffer &text) {
    if (text.size() < kLengthFieldAt + kLengthFieldDigits) return std::nullopt;
    return std::uint64_t{DeclaredLength(text)} + kHeaderBytes;
}

// Where the BER item at `at` ends, end-of-contents included for an
// indefinite one; none when it is malformed, nests too deep or runs past
// the text.
std::optional<std::uint64_t> ItemEnd(const HexBytes &bytes, std::uint64_t at, int depth) {
    if (depth > kMaxIndefiniteDepth || at >= bytes.count()) return std::nullopt;
    const BYTE tag = bytes.at(at++);
    if ((tag & 0x1F) == 0x1F) {  // high tag number: base-128 digits follow
        for (int digits = 0;; ++digits) {
            if (at >= bytes.count() || digits == 4) return std::nullopt;
            if (!(bytes.at(at++) & 0x80)) break;
        }
    }
    if (at >= bytes.count()) return std::nullopt;
    const BYTE first = bytes.at(at++);
    if (first == 0x80) {
        if (!(tag & 0x20)) return std::nullopt;  // only constructed items may be indefinite
        for (;;) {
            if (at + 2 > bytes.count()) return std::nullopt;
            if (bytes.at(at) == 0 && bytes.at(at + 1) == 0) return at + 2;
            const std::optional<std::uint64_t> next = ItemEnd(bytes, at, depth + 1);
            if (!next) return std::nullopt;
            at = *next;
        }
    }
    std::uint64_t length = first;
    if (first & 0x80) {
        const unsigned octets = first & 0x7F;
        if (octets > 4 || at + octets > bytes.count()) return std::nullopt;
        length = 0;
        for (unsigned i = 0; i < octets; ++i) length = (length << 8) | bytes.at(at++);
    }
    if (length > bytes.count() - at) return std::nullopt;
    return at + length;
}

// The encoded length the message's own header gives: the short form, the
// long forms of one to four length bytes, or the indefinite form walked to
// its end-of-contents. A second byte of any other value is read as the
// 30 82 form. None when the text cannot hold a header.
std::optional<std::uint64_t> EncodedLengthOf(const ArrayBuffer &text) {
    const HexBytes bytes(text);
    if (bytes.count() < 2) return std::nullopt;
    const BYTE form = bytes.at(1);
    if (form < 0x80) return 2u + form;
    if (form == 0x80) return ItemEnd(bytes, 0, 0);
    if (form == 0x82 || form > 0x84) return TwoByteFormLength(text);
    const unsigned octets = form & 0x7F;
    if (bytes.count() < 2u + octets) return std::nullopt;
    std::uint64_t length = 0;
    for (unsigned i = 0; i < octets; ++i) length = (length << 8) | bytes.at(2 + i);
    return 2u + octets + length;
}

}  // namespace

std::optional<SignatureBlob> DecodeSignatureBlob(CFile &file, const ByteRange &range) {
    ArrayBuffer text = AllocateWindowText(WindowTextLength(range));
    if (!ReadWindowText(file, range, text)) return std::nullopt;

    // A text that cannot hold its header, or the whole message the header
    // declares, is no signature to be had: nothing outside the text is read
    // and no area is sized from a number the text cannot back.
    const std::optional<std::uint64_t> encoded = EncodedLengthOf(text);
    if (!encoded || 2 * *encoded > text.size()) return std::nullopt;
    const auto encodedLength = static_cast<DWORD>(*encoded);

    // One zero byte past the message, as the 30 82 form's declared length + 5.
    ArrayBuffer blob(std::size_t{encodedLength} + 1);
    std::memset(blob.data(), 0, blob.size());
    const HexBytes bytes(text);
    for (DWORD i = 0; i < encodedLength; ++i) blob.data()[i] = bytes.at(i);
    text.Release();
    return SignatureBlob{std::move(blob), encodedLength};
}

}  // namespace korvane
