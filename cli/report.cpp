/*
 * Collects named values and prints them as text or one JSON line, and turns an export's result
 * code into an exit status or a message on standard error. Each value is stored as text with a
 * flag for quoting, so Print alone settles the form.
 */
#include "report.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace korvane::cli {

// Gives "not verified" a status of its own, 1, so that a script can tell it from other failures,
// which give 2.
int ExitFor(ResultCode rc) {
    if (rc == KORVANE_OK) return kExitOk;
    if (rc == KORVANE_NOT_VERIFIED) return kExitNotVerified;
    return kExitFailed;
}

void LegacyReport::AddResult(const char *exportName, ResultCode rc, const char *errorText) {
    AddNumber("result", rc);
    Add("meaning", ResultMeaning(exportName, rc));
    if (rc == KORVANE_PLATFORM_EXCEPTION && errorText) Add("error", errorText);
}

std::string LegacyReport::Quote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void LegacyReport::Print() const {
    if (json_) {
        std::string line = "{";
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i) line += ", ";
            const Field &f = fields_[i];
            // Numbers and booleans have text false and go in unquoted.
            line += Quote(f.name) + ": " + (f.text ? Quote(f.value) : f.value);
        }
        std::printf("%s}\n", line.c_str());
        return;
    }
    for (const Field &f : fields_) std::printf("%s: %s\n", f.name.c_str(), f.value.c_str());
}

void ReportFailure(const char *exportName, ResultCode rc, const char *errorText) {
    std::fprintf(stderr, "korvane: %s returned %d: %s", exportName, rc, ResultMeaning(exportName, rc).c_str());
    // Tests for empty text too, so that the message does not end in a bare colon.
    if (rc == KORVANE_PLATFORM_EXCEPTION && errorText && *errorText) std::fprintf(stderr, ": %s", errorText);
    std::fprintf(stderr, "\n");
}

}  // namespace korvane::cli
