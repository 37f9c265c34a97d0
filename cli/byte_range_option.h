// The four ByteRange numbers of a signed file: from --ranges (as "A,B,C,D",
// "A B C D" or PDF's "[A B C D]"), or from the file's last
// "/ByteRange [a b c d]", where PDF files keep them.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::cli {

struct Ranges {
    std::int32_t range1Start = 0;
    std::int32_t range1Length = 0;
    std::int32_t range2Start = 0;
    std::int32_t range2Length = 0;
};

struct RangeChoice {
    std::string ranges;      // --ranges "A,B,C,D", "A B C D" or "[A B C D]"
    bool byteRange = false;  // --byterange
};

// The ranges a command works on, checked against the file's size.
Ranges ResolveRanges(const RangeChoice &choice, const std::string &path, std::uint64_t fileSize);

std::string RangeText(const Ranges &ranges);

// Throw a usage Failure when the text is not four 32-bit integers.
Ranges ParseRanges(const std::string &text);
// Throws a Failure (no signature) when the file has no /ByteRange.
Ranges FindByteRange(const std::string &path);
// Throws a Failure (ranges) when the ranges do not lie within a file of this size.
void CheckRangesFit(const Ranges &ranges, std::uint64_t fileSize, const std::string &path);

}  // namespace korvane::cli
