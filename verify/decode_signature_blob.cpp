// DecodeSignatureBlob: the window's hexadecimal text back into the encoded
// detached message.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "signature_window.h"

namespace korvane {
namespace {

// Characters 4 to 7 hold the message's body length; the four header bytes
// come on top of it.
constexpr std::size_t kLengthFieldAt = 4;
constexpr std::size_t kLengthFieldDigits = 4;
constexpr std::uint64_t kHeaderBytes = 4;

// Any character that is not a hexadecimal digit counts as 15.
unsigned HexValue(BYTE c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10u;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10u;
    return 15;
}

// The declared body length, read by strtoul base 16 with all its rules
// (white space, sign, 0x prefix); a minus sign wraps it modulo 2^32.
DWORD DeclaredLength(const ArrayBuffer &text) {
    char field[kLengthFieldDigits + 1];
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data() + kLengthFieldAt, kLengthFieldDigits);
    return static_cast<DWORD>(std::strtoul(field, nullptr, 16));
}

}  // namespace

std::optional<SignatureBlob> DecodeSignatureBlob(CFile &file, const ByteRange &range) {
    ArrayBuffer text = AllocateWindowText(WindowTextLength(range));
    if (!ReadWindowText(file, range, text)) return std::nullopt;

    // A text that cannot hold its length field, or the whole message the
    // field declares, is no signature to be had: nothing outside the text is
    // read and no area is sized from a number the text cannot back.
    if (text.size() < kLengthFieldAt + kLengthFieldDigits) return std::nullopt;
    const DWORD declared = DeclaredLength(text);
    if (2 * (std::uint64_t{declared} + kHeaderBytes) > text.size()) return std::nullopt;
    const DWORD encodedLength = declared + static_cast<DWORD>(kHeaderBytes);

    ArrayBuffer blob(std::size_t{declared} + 5);
    std::memset(blob.data(), 0, blob.size());
    const BYTE *digits = text.data();
    for (DWORD i = 0; i < encodedLength; ++i)
        blob.data()[i] = static_cast<BYTE>(16 * HexValue(digits[2 * std::size_t{i}]) +
                                           HexValue(digits[2 * std::size_t{i} + 1]));
    text.Release();
    return SignatureBlob{std::move(blob), encodedLength};
}

}  // namespace korvane
