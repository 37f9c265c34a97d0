// ReadAt: the positioned read that the locator and the window text read share.
#include "signature_window.h"

namespace korvane {

bool ReadAt(CFile &file, std::uint32_t position, void *buffer, std::uint32_t count) noexcept {
    try {
        // Positions are unsigned 32-bit: the upper half of the offset is zero,
        // so a position computed below zero lies near 4 GiB and reads nothing.
        file.Seek(static_cast<std::int64_t>(std::uint64_t{position}), CFile::begin);
        return file.Read(buffer, count) > 0;
    } catch (const CException &) {
        return false;
    }
}

}  // namespace korvane
