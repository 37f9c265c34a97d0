// FILETIME: 100-nanosecond ticks since 1601-01-01 UTC, split in two halves.
#pragma once

#include <ctime>

#include "korvane_platform.h"

namespace korvane::crypt {

inline constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
inline constexpr long long kTicksPerSecond = 10000000LL;

inline long long TicksOf(const FILETIME &time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

inline std::time_t TimeOf(const FILETIME &time) {
    return static_cast<std::time_t>(TicksOf(time) / kTicksPerSecond - kSecondsFrom1601To1970);
}

inline FILETIME FileTimeOf(std::time_t seconds) {
    const unsigned long long ticks =
        static_cast<unsigned long long>(static_cast<long long>(seconds) + kSecondsFrom1601To1970) *
        static_cast<unsigned long long>(kTicksPerSecond);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// The given time, or now when there is none.
inline std::time_t TimeOrNow(const FILETIME *time) { return time ? TimeOf(*time) : std::time(nullptr); }

}  // namespace korvane::crypt
