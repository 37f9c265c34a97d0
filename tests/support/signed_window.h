// Files that carry a detached signature as hexadecimal text in a window,
// for the suites of every platform.
#pragma once

#include <cstdint>

#include "support/test_files.h"

namespace korvane::test {

// The four numbers of a window's bounds.
struct Bounds {
    std::int32_t range1Start, range1Length, range2Start, range2Length;
};

// A file laid out as first range, '<', the blob in uppercase hex, `padding`
// '0' characters, '>', second range.
struct SignedFile {
    Bytes bytes;
    Bounds bounds;
    Bytes content;  // the two ranges, as the signature covers them
};
SignedFile EmbedSignature(const Bytes &first, const Bytes &blob, const Bytes &second, std::size_t padding = 16);

}  // namespace korvane::test
