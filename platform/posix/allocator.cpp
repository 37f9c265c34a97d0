// The array allocator: blocks for chunk and text buffers. It raises
// CMemoryException rather than yielding null, and serves at most
// kMaxArrayBlock bytes, as the 32-bit platform does.
#include <cstdlib>

#include "array_buffer.h"
#include "exceptions.h"
#include "seam.h"

namespace korvane {

BYTE *AllocateArray(std::size_t size) {
    if (seam::Check("ArrayAlloc", size) != seam::Outcome::Proceed) throw CMemoryException();
    if (size > kMaxArrayBlock) throw CMemoryException();
    // A zero-byte request still yields a distinct block, as operator new[] does.
    void *block = std::malloc(size ? size : 1);
    if (!block) throw CMemoryException();
    seam::Acquired(seam::Kind::ArrayBlock);
    return static_cast<BYTE *>(block);
}

void FreeArray(BYTE *block) noexcept {
    if (!block) return;
    seam::Note("ArrayFree");
    std::free(block);
    seam::Released(seam::Kind::ArrayBlock);
}

}  // namespace korvane
