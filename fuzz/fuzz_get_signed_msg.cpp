// GetSignedMsg on arbitrary files and bounds. The first 9 input bytes choose
// range1Length, range2Start and whether `out` is given; the rest is the file.
// The call gives 0 with exactly the file's bytes between the bounds (zeros
// past its end), or 404 for a negative text length; nothing else, and nothing
// left held.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_file.h"
#include "platform_api.h"
#include "seam.h"
#include "signature_window.h"

namespace {

constexpr std::size_t kArgumentBytes = 9;
constexpr DWORD kUntouched = 0xDEADBEEF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kArgumentBytes) return 0;
    const std::size_t fileSize = size - kArgumentBytes;
    const std::uint8_t *file = data + kArgumentBytes;
    using korvane::fuzz::Bound;
    const korvane::ByteRange range{3, Bound(data, fileSize), Bound(data + 4, fileSize), 5};
    if (!korvane::fuzz::AffordableText(range, fileSize)) return 0;
    const std::int32_t textLength = korvane::WindowTextLength(range);
    korvane::fuzz::WriteFile(file, fileSize);

    const bool withOut = (data[8] & 1) == 0;
    std::vector<BYTE> out(textLength > 0 ? static_cast<std::size_t>(textLength) + 1 : 1, 0xA5);
    DWORD outLength = kUntouched;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    const ResultCode rc = GetSignedMsg(korvane::fuzz::FilePath().c_str(), range.range1Start, range.range1Length,
                                       range.range2Start, range.range2Length, withOut ? out.data() : nullptr,
                                       &outLength, errorText);
    if (textLength < 0) {
        if (rc != KORVANE_PLATFORM_EXCEPTION || outLength != kUntouched) std::abort();
    } else {
        if (rc != 0 || outLength != static_cast<DWORD>(textLength)) std::abort();
        if (out.back() != 0xA5) std::abort();  // written past the text
        if (withOut) {
            // From the byte after the '<', a position in unsigned 32-bit arithmetic.
            const std::uint64_t from = static_cast<std::uint32_t>(range.range1Length) + 1u;
            for (std::size_t i = 0; i < static_cast<std::size_t>(textLength); ++i) {
                const std::uint64_t at = from + i;
                const BYTE expected = at < fileSize ? file[at] : 0;
                if (out[i] != expected) std::abort();
            }
        }
    }
    if (korvane::seam::LiveTotal() != 0) std::abort();
    return 0;
}
