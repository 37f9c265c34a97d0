// The four ByteRange numbers of a signed file: from --ranges (as "A,B,C,D",
// "A B C D" or PDF's "[A B C D]"), or from a PDF's signature field (the last
// one, or the one --field names), read as PDF objects.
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
    std::string field;       // --field: the signature field --byterange reads (default the last)
    bool forSigning = false; // the ranges are to be signed (sign --embed): hints say how to sign a PDF
};

// The ranges a command works on, checked against the file's size.
Ranges ResolveRanges(const RangeChoice &choice, const std::string &path, std::uint64_t fileSize);

std::string RangeText(const Ranges &ranges);

// "byte_range": the four numbers, as every command shows them.
class Fields;
void AddByteRange(Fields &fields, const Ranges &ranges);

// Throw a usage Failure when the text is not four 32-bit integers.
Ranges ParseRanges(const std::string &text);
// The /ByteRange of the PDF's last signature field that has one (or of the
// field named); throws a Failure (no signature) when there is none, or only a
// placeholder that no one filled in, and (unreadable) when the file is not a
// PDF that can be read. `forSigning`: the hints name pdf sign, which prepares
// and fills fields, where a reader's name what has no signature.
Ranges FindByteRange(const std::string &path, const std::string &field, bool forSigning);
// Throws a Failure (ranges) when the ranges do not lie within a file of this size.
void CheckRangesFit(const Ranges &ranges, std::uint64_t fileSize, const std::string &path);

}  // namespace korvane::cli
