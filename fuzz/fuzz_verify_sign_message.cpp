// The whole verification road, VerifySignMessage_ALL, on arbitrary files and
// arguments. The first 16 input bytes choose range1Length, range2Start,
// range2Length and chunkSize; the rest is the file. Every call must end with
// one of the export's codes and with everything it acquired released.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "fuzz_file.h"
#include "platform_api.h"
#include "seam.h"
#include "signature_window.h"

namespace {

constexpr std::size_t kArgumentBytes = 16;

// Mostly a workable size; sometimes 0 or negative, which the call refuses.
LONG ChunkSize(const std::uint8_t *raw) {
    const std::uint32_t value = static_cast<std::uint32_t>(raw[0]) | (static_cast<std::uint32_t>(raw[1]) << 8) |
                                (static_cast<std::uint32_t>(raw[2]) << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
    if ((value & 0xF0000000u) == 0xF0000000u) return -static_cast<LONG>(value & 0x0FFFFFFFu);
    return static_cast<LONG>(1 + value % 8192);
}

bool KnownResult(ResultCode rc) {
    switch (rc) {
        case 0: case 1: case 2: case 3: case 4: case 7: case 9: case 10: case 11: case 123: case 404: return true;
        default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kArgumentBytes) return 0;
    const std::size_t fileSize = size - kArgumentBytes;
    korvane::fuzz::WriteFile(data + kArgumentBytes, fileSize);

    using korvane::fuzz::Bound;
    const korvane::ByteRange range{0, Bound(data, fileSize), Bound(data + 4, fileSize), Bound(data + 8, fileSize)};
    // Window texts the run can afford, wherever the export's locator moves
    // the bounds; larger ones are the suite's business.
    if (!korvane::fuzz::AffordableWhateverTheLocatorFinds(range, fileSize)) return 0;

    // The plan follows the numbers, not the file: ranges far past a small
    // file in tiny chunks read nothing billions of times, as they should.
    const LONG chunkSize = ChunkSize(data + 12);
    if (chunkSize > 0 && std::int64_t{std::max(range.range1Length, 0) / chunkSize} +
                                 std::max(range.range2Length, 0) / chunkSize > (1 << 20))
        return 0;

    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    const ResultCode rc = VerifySignMessage_ALL(korvane::fuzz::FilePath().c_str(), range.range1Start,
                                                range.range1Length, range.range2Start, range.range2Length,
                                                chunkSize, &signer, errorText);
    if (!KnownResult(rc) || (rc == 0) != (signer != nullptr)) std::abort();
    if (signer) CertFreeCertificateContext(signer);
    if (korvane::seam::LiveTotal() != 0) std::abort();
    return 0;
}
