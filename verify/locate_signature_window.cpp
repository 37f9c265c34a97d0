// LocateSignatureWindow: moves the window bounds onto the '<' and just past
// the '>' when the caller's numbers are a few bytes off.
#include "signature_window.h"

#include <optional>

namespace korvane {
namespace {

// The '<' search widens in three windows; each is scanned from distance 1
// again, forward before backward.
constexpr std::uint32_t kOpeningWidths[] = {10, 20, 60};
// The '>' search reaches this far on each side, the whole forward side first.
constexpr std::uint32_t kClosingReach = 59;

// One single-byte probe; nothing when no byte arrived.
std::optional<char> Probe(CFile &file, std::uint32_t position) {
    char byte = 0;
    if (!ReadAt(file, position, &byte, 1)) return std::nullopt;
    return byte;
}

bool ProbeIs(CFile &file, std::uint32_t position, char wanted) {
    const std::optional<char> byte = Probe(file, position);
    return byte && *byte == wanted;
}

// The offset of the window's '<', starting from the caller's R.
std::uint32_t LocateOpening(CFile &file, std::uint32_t r) {
    const std::optional<char> first = Probe(file, r);
    if (!first || *first == '<') return r;
    for (std::uint32_t width : kOpeningWidths) {
        for (std::uint32_t i = 1; i < width; ++i)
            if (ProbeIs(file, r + i, '<')) return r + i;
        for (std::uint32_t i = 1; i < width; ++i)
            if (ProbeIs(file, r - i, '<')) return r - i;
    }
    return r;
}

// A '>' found by searching counts only with a '0' right before it.
bool ClosesAt(CFile &file, std::uint32_t position) {
    return ProbeIs(file, position, '>') && ProbeIs(file, position - 1, '0');
}

// The offset just past the window's '>', starting from the caller's S.
std::uint32_t LocateClosing(CFile &file, std::uint32_t s) {
    const std::optional<char> first = Probe(file, s - 1);
    if (!first || *first == '>') return s;
    for (std::uint32_t i = 1; i <= kClosingReach; ++i)
        if (ClosesAt(file, s - 1 + i)) return s + i;
    for (std::uint32_t j = 1; j <= kClosingReach; ++j)
        if (ClosesAt(file, s - 1 - j)) return s - j;
    return s;
}

}  // namespace

void LocateSignatureWindow(CFile &file, ByteRange &range) {
    // Both steps work from the bounds as they came; arithmetic is 32-bit.
    const std::uint32_t r = LocateOpening(file, static_cast<std::uint32_t>(range.range1Length));
    const std::uint32_t s = LocateClosing(file, static_cast<std::uint32_t>(range.range2Start));
    range.range1Length = static_cast<std::int32_t>(r);
    range.range2Start = static_cast<std::int32_t>(s);
}

}  // namespace korvane
