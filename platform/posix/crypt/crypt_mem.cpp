// Blocks that the platform and its hosts hand each other.
#include <cstdlib>

#include "korvane_platform.h"
#include "seam.h"

namespace seam = korvane::seam;

extern "C" void *CryptMemAlloc(ULONG cbSize) {
    if (seam::Check("CryptMemAlloc", cbSize) != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // malloc(0) may return null, which the test below would report as out of memory, so an empty
    // request takes one byte.
    void *block = std::malloc(cbSize ? cbSize : 1);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    seam::Acquired(seam::Kind::MemBlock);
    return block;
}

extern "C" void CryptMemFree(void *pv) {
    seam::Note("CryptMemFree");
    // Null never came from a successful allocation, so no release is counted.
    if (!pv) return;
    std::free(pv);
    seam::Released(seam::Kind::MemBlock);
}
