// Pieces of the benchmarks that run on every platform, the Windows build
// under Wine included: a pattern file and the best time of a digest call.
#pragma once

#include <cstdint>
#include <string>

#include "korvane.h"

namespace korvane::bench {

// Writes `size` bytes of varied content to `path` and returns the path.
std::string MakePatternFile(const std::string &path, std::uint64_t size);

// Best of `rounds` wall-clock times of CalcHash_SHA1_D(path, length, chunk),
// in seconds; negative when a call fails.
double BestDigestSeconds(const std::string &path, DWORD length, DWORD chunk, int rounds = 3);

}  // namespace korvane::bench
