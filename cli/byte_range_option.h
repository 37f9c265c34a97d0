// The four ByteRange numbers of a signed file, as --ranges A,B,C,D gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::cli {

struct Ranges {
    std::int32_t range1Start = 0;
    std::int32_t range1Length = 0;
    std::int32_t range2Start = 0;
    std::int32_t range2Length = 0;
};

// Null, with a message in *error, when the text is not four integers.
std::optional<Ranges> ParseRanges(const std::string &text, std::string *error);

}  // namespace korvane::cli
