// The window text area, shared by the decoder and GetSignedMsg.
#include <cstring>

#include "signature_window.h"

namespace korvane {

std::int32_t WindowTextLength(const ByteRange &range) {
    // Unsigned arithmetic wraps where signed would overflow; the result is
    // the signed 32-bit difference.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(range.range2Start) -
                                     static_cast<std::uint32_t>(range.range1Length) - 2u);
}

ArrayBuffer AllocateWindowText(std::int32_t length) {
    if (length < 0) throw CMemoryException();
    ArrayBuffer text(static_cast<std::size_t>(length));
    std::memset(text.data(), 0, text.size());
    return text;
}

bool ReadWindowText(CFile &file, const ByteRange &range, ArrayBuffer &text) noexcept {
    return ReadAt(file, static_cast<std::uint32_t>(range.range1Length) + 1u, text.data(),
                  static_cast<std::uint32_t>(text.size()));
}

}  // namespace korvane
