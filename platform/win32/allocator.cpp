// The array allocator: blocks for chunk and text buffers. It raises
// CMemoryException rather than yielding null, and serves at most
// kMaxArrayBlock bytes, as the 32-bit platform does.
#include <cstdlib>

#include "array_buffer.h"
#include "exceptions.h"

namespace korvane {

BYTE *AllocateArray(std::size_t size) {
    if (size > kMaxArrayBlock) throw CMemoryException();
    // A zero-byte request still yields a distinct block, as operator new[] does.
    void *block = std::malloc(size ? size : 1);
    if (!block) throw CMemoryException();
    return static_cast<BYTE *>(block);
}

void FreeArray(BYTE *block) noexcept { std::free(block); }

}  // namespace korvane
