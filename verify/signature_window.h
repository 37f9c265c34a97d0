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
    ArrayBuffer bytes;  // encoded length + 1 bytes, zero-filled past the message
    DWORD encodedLength;
};

// Reads count bytes at the unsigned 32-bit position; true when at least one
// byte arrived. Never raises: a platform exception becomes false.
bool ReadAt(CFile &file, std::uint32_t position, void *buffer, std::uint32_t count) noexcept;

// Corrects range1Length and range2Start in place so that they sit on the '<'
// and just past the '>', searching nearby; never fails.
void LocateSignatureWindow(CFile &file, ByteRange &range);

// The window text's length, range2Start - range1Length - 2 in signed 32-bit
// arithmetic; negative when the bounds leave no room for a text.
std::int32_t WindowTextLength(const ByteRange &range);

// A zero-filled text area of that length, so that what a short read leaves
// out reads as zeros. A negative length raises CMemoryException before any
// allocation is asked for, whatever block sizes the platform would serve.
ArrayBuffer AllocateWindowText(std::int32_t length);

// One ReadAt of the whole text area from the byte after the '<'; true when
// anything arrived.
bool ReadWindowText(CFile &file, const ByteRange &range, ArrayBuffer &text) noexcept;

// Reads and decodes the window text, as long as the message's own header says
// (short, long or indefinite form); no blob when nothing of it could be read,
// or when the text cannot hold the whole message its header declares.
// Raises CMemoryException when an area cannot be allocated.
std::optional<SignatureBlob> DecodeSignatureBlob(CFile &file, const ByteRange &range);

}  // namespace korvane
