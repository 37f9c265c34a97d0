// What the tool prints: results on standard output (text or one JSON object),
// messages on standard error, and the exit status for a result code.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvane.h"
#include "output.h"

namespace korvane::cli {

enum LegacyExitStatus : int { kExitOk = 0, kExitNotVerified = 1, kExitFailed = 2, kExitUsage = 64 };

// Exit status for an export's result code.
int ExitFor(ResultCode rc);

// A field list printed as "name: value" lines, or as one JSON object.
class LegacyReport {
public:
    explicit LegacyReport(bool json) : json_(json) {}
    void Add(const std::string &name, const std::string &value) { fields_.push_back({name, value, true}); }
    void AddNumber(const std::string &name, long long value) {
        fields_.push_back({name, std::to_string(value), false});
    }
    void AddBool(const std::string &name, bool value) { fields_.push_back({name, value ? "true" : "false", false}); }
    // The export's result, its meaning and, for 404, the error text.
    void AddResult(const char *exportName, ResultCode rc, const char *errorText);
    void Print() const;
    bool json() const { return json_; }

private:
    struct Field {
        std::string name;
        std::string value;
        bool text;
    };
    static std::string Quote(const std::string &text);
    bool json_;
    std::vector<Field> fields_;
};

// Prints the failure of an export to standard error.
void ReportFailure(const char *exportName, ResultCode rc, const char *errorText);

}  // namespace korvane::cli
