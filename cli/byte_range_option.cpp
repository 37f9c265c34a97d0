// The four ByteRange numbers of a signed file, from the options or a PDF
// signature field: see byte_range_option.h.
#include "byte_range_option.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "output.h"
#include "pdf/pdf_commands.h"

namespace korvane::cli {
namespace {

// Empty text is refused first because strtoll would read it as 0 with nothing left over. errno is
// cleared since strtoll sets it on overflow but does not reset it. "12x" fails on the leftover x,
// 2147483648 on the range test; negative numbers pass here.
bool ToInt32(const std::string &text, std::int32_t *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno || *end || value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}

// Four numbers separated by commas or spaces, optionally in brackets; empty
// error when they parse.
Ranges FromText(std::string text, std::string *error) {
    // Separators and brackets all become spaces, so "0,840,9034,1200" and "[0 840 9034 1200]"
    // split into the same four words.
    for (char &c : text)
        if (c == ',' || c == '[' || c == ']' || c == '\t' || c == '\n' || c == '\r') c = ' ';
    std::stringstream in(text);
    std::vector<std::string> parts;
    std::string word;
    while (in >> word) parts.push_back(word);
    Ranges r;
    std::int32_t *fields[] = {&r.range1Start, &r.range1Length, &r.range2Start, &r.range2Length};
    if (parts.size() != 4) {
        *error = "expected four numbers, as 0,840,9034,1200 or \"[0 840 9034 1200]\"";
        return r;
    }
    // Stops at the first bad number with the earlier fields already set, so the caller must look
    // at error before using the result.
    for (std::size_t i = 0; i < 4; ++i)
        if (!ToInt32(parts[i], fields[i])) {
            *error = "'" + parts[i] + "' is not a 32-bit integer";
            return r;
        }
    return r;
}

}  // namespace

// Gives the comma form that ParseRanges reads back.
std::string RangeText(const Ranges &r) {
    return std::to_string(r.range1Start) + "," + std::to_string(r.range1Length) + "," +
           std::to_string(r.range2Start) + "," + std::to_string(r.range2Length);
}

void AddByteRange(Fields &fields, const Ranges &r) {
    fields.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
}

Ranges ParseRanges(const std::string &text) {
    std::string error;
    Ranges r = FromText(text, &error);
    if (!error.empty()) throw Failure(FailureKind::kUsage, "--ranges " + text, error);
    return r;
}

// byteRange wins when both choices are set. Ranges from either source pass CheckRangesFit before
// they are returned, so callers get numbers that lie within fileSize.
Ranges ResolveRanges(const RangeChoice &choice, const std::string &path, std::uint64_t fileSize) {
    Ranges r;
    if (choice.byteRange) r = FindByteRange(path, choice.field, choice.forSigning);
    else if (!choice.ranges.empty()) r = ParseRanges(choice.ranges);
    else
        throw Failure(FailureKind::kUsage, "ranges", "not given",
                      PdfAvailable() ? "give the window's ranges with --ranges A,B,C,D or --byterange"
                                     : "give the window's ranges with --ranges A,B,C,D");
    CheckRangesFit(r, fileSize, path);
    return r;
}

void CheckRangesFit(const Ranges &r, std::uint64_t size, const std::string &path) {
    // Throws, so the first failing check below ends the function and later checks can rely on the
    // earlier ones.
    auto refuse = [&](const std::string &why) {
        throw Failure(FailureKind::kRanges, path,
                      "the ranges " + RangeText(r) + " " + why + " (the file has " + std::to_string(size) +
                          " bytes)",
                      "check the ranges: the first range starts at 0, the window lies between the ranges, and "
                      "the second range ends within the file");
    };
    if (r.range1Start != 0) refuse("do not start at 0");
    if (r.range1Length < 0 || r.range2Start < 0 || r.range2Length < 0) refuse("hold a negative number");
    // The window needs at least two bytes: after range1Length 840 the second range may start at
    // 842, not 841. The sum is taken in 64 bits because adding 2 could overflow an int32.
    if (static_cast<std::int64_t>(r.range2Start) < static_cast<std::int64_t>(r.range1Length) + 2)
        refuse("leave no window between the first and the second range");
    // The casts to unsigned rely on the negative check above. 9034 + 1200 needs a file of at least
    // 10234 bytes; bytes after the second range are accepted.
    if (static_cast<std::uint64_t>(r.range2Start) + static_cast<std::uint64_t>(r.range2Length) > size)
        refuse("run past the end of the file");
}

}  // namespace korvane::cli
