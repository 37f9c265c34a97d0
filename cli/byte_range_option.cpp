#include "byte_range_option.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace korvane::cli {
namespace {

bool ToInt32(const std::string &text, std::int32_t *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}

std::optional<Ranges> FromFour(const std::vector<std::string> &parts, std::string *error) {
    Ranges r;
    std::int32_t *fields[] = {&r.range1Start, &r.range1Length, &r.range2Start, &r.range2Length};
    if (parts.size() != 4) {
        *error = "expected four numbers A,B,C,D";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (!ToInt32(parts[i], fields[i])) {
            *error = "'" + parts[i] + "' is not a 32-bit integer";
            return std::nullopt;
        }
    return r;
}

}  // namespace

std::optional<Ranges> ParseRanges(const std::string &text, std::string *error) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return FromFour(parts, error);
}

}  // namespace korvane::cli
