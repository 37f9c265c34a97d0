// Arbitrary file bytes and window bounds through the locator and the decoder.
// The first 8 input bytes choose the bounds, the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_api.h"
#include "fuzz_file.h"
#include "signature_window.h"

namespace {

constexpr std::size_t kBoundBytes = 8;

}  // namespace

using korvane::fuzz::Bound;
using korvane::fuzz::FilePath;
using korvane::fuzz::WriteFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kBoundBytes) return 0;
    const std::size_t fileSize = size - kBoundBytes;
    WriteFile(data + kBoundBytes, fileSize);

    korvane::ByteRange range{7, Bound(data, fileSize), Bound(data + 4, fileSize), 9};

    CFile file;
    if (!file.Open(FilePath().c_str(), CFile::modeRead)) std::abort();
    korvane::LocateSignatureWindow(file, range);
    if (range.range1Start != 7 || range.range2Length != 9) std::abort();
    // Keep allocations within what a fuzzing run can afford, judged on the
    // corrected bounds, which are the ones the decoder sizes its area from;
    // the allocator's own refusal of larger blocks is covered by the suite.
    if (!korvane::fuzz::AffordableText(range, fileSize)) return 0;
    try {
        std::optional<korvane::SignatureBlob> blob = korvane::DecodeSignatureBlob(file, range);
        if (blob && blob->encodedLength + 1u != blob->bytes.size()) std::abort();
    } catch (const CMemoryException &) {
        // A negative text length: refused before any allocation.
    }
    return 0;
}
