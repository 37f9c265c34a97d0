// Times as the tool and the verdicts write them.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::util {

// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC".
std::string UtcText(std::int64_t seconds);

}  // namespace korvane::util
