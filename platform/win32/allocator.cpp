// The array allocator: blocks for chunk and text buffers. It raises
// CMemoryException rather than yielding null, and serves at most
// kMaxArrayBlock bytes, as the 32-bit platform does.
#include <cstdlib>

#include "array_buffer.h"
#include "exceptions.h"

namespace korvane {

namespace {

BYTE *Allocate(std::size_t size, bool zeroed) {
    if (size > kMaxArrayBlock) throw CMemoryException();
    // A zero-byte request still yields a distinct block, as operator new[] does.
    const std::size_t bytes = size ? size : 1;
    void *block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!block) throw CMemoryException();
    return static_cast<BYTE *>(block);
}

}  // namespace

BYTE *AllocateArray(std::size_t size) { return Allocate(size, false); }

// The heap serves large blocks as fresh virtual memory, which is zero without
// being written.
BYTE *AllocateZeroedArray(std::size_t size) { return Allocate(size, true); }

void FreeArray(BYTE *block) noexcept { std::free(block); }

}  // namespace korvane
