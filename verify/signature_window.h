// The signature window of a signed file: the caller's bounds, the positioned
// read they are checked with, the locator that corrects them and the decoder
// that turns the window's hexadecimal text into the encoded message.
#pragma once

#include <cstdint>
#include <optional>

#include "platform_api.h"

namespace korvane {

// The two signed ranges around the window, as the caller gives them.
struct ByteRange {
    std::int32_t range1Start;
    std::int32_t range1Length;  // also the offset of the window's '<'
    std::int32_t range2Start;   // also the offset just past the window's '>'
    std::int32_t range2Length;
};

// The encoded detached message decoded from the window text.
struct SignatureBlob {
    ArrayBuffer bytes;  // declared length + 5 bytes, zero-filled past the message
    DWORD encodedLength;
};

// Reads count bytes at the unsigned 32-bit position; true when at least one
// byte arrived. Never raises: a platform exception becomes false.
bool ReadAt(CFile &file, std::uint32_t position, void *buffer, std::uint32_t count) noexcept;

// Corrects range1Length and range2Start in place so that they sit on the '<'
// and just past the '>', searching nearby; never fails.
void LocateSignatureWindow(CFile &file, ByteRange &range);

// Reads and decodes the window text; no blob when nothing of it could be read.
// Raises CMemoryException when an area cannot be allocated.
std::optional<SignatureBlob> DecodeSignatureBlob(CFile &file, const ByteRange &range);

}  // namespace korvane
