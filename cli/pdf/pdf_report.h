// The pdf commands' results: an ordered tree of named values printed as
// "name: value" lines (nested ones indented) or as one JSON object.
#pragma once

#include <string>
#include <vector>

namespace korvane::cli {

class ReportNode {
public:
    ReportNode &Text(const std::string &name, const std::string &value);
    ReportNode &Number(const std::string &name, long long value);
    ReportNode &Bool(const std::string &name, bool value);
    ReportNode &Texts(const std::string &name, const std::vector<std::string> &values);
    // A list of objects under `name` (printed even when empty); returns it.
    std::vector<ReportNode> &List(const std::string &name);

    std::string Json() const;
    std::string Lines(const std::string &indent = "") const;

private:
    enum class Kind { kText, kRaw, kTexts, kList };
    struct Member {
        std::string name;
        Kind kind;
        std::string value;
        std::vector<std::string> texts;
        std::vector<ReportNode> list;
    };
    std::vector<Member> members_;
};

}  // namespace korvane::cli
