// The window text area, shared by the decoder and GetSignedMsg.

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
    // Zero from the allocator, not written here: bounds far past the end of
    // the file ask for up to 2 GiB, of which only what the file holds is read.
    return ArrayBuffer(static_cast<std::size_t>(length), ZeroFilled{});
}

bool ReadWindowText(CFile &file, const ByteRange &range, ArrayBuffer &text) noexcept {
    return ReadAt(file, static_cast<std::uint32_t>(range.range1Length) + 1u, text.data(),
                  static_cast<std::uint32_t>(text.size()));
}

}  // namespace korvane
