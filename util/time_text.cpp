// Times as the tool and the verdicts write them: see time_text.h.
#include "time_text.h"

#include <chrono>
#include <cstdio>

namespace korvane::util {

std::string UtcText(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    // Rounds down, not toward zero, so that the rest is a time of day from 0 to 86399 seconds
    // before 1970 too: -1 falls on 1969-12-31 with 86399 seconds left, written as 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace korvane::util
