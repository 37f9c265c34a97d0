/*
 * Builds an ordered tree of named values and prints it as one JSON object or as indented text. The
 * adders append to members_ without looking for an existing name, so the output follows call order
 * and a repeated name appears twice. Json and Lines walk the same members and recurse into the
 * nodes of a list.
 */
#include "pdf_report.h"

#include <cstdio>

namespace korvane::cli {
namespace {

std::string Quoted(const std::string &text) {
    std::string out = "\"";
    // Unsigned, since a byte from 0x80 up in a signed char would be negative and fall into the
    // control-byte branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

ReportNode &ReportNode::Text(const std::string &name, const std::string &value) {
    members_.push_back({name, Kind::kText, value, {}, {}});
    return *this;
}

// Stored as finished JSON text; kRaw makes Json print it without quotes.
ReportNode &ReportNode::Number(const std::string &name, long long value) {
    members_.push_back({name, Kind::kRaw, std::to_string(value), {}, {}});
    return *this;
}

ReportNode &ReportNode::Bool(const std::string &name, bool value) {
    members_.push_back({name, Kind::kRaw, value ? "true" : "false", {}, {}});
    return *this;
}

ReportNode &ReportNode::Texts(const std::string &name, const std::vector<std::string> &values) {
    members_.push_back({name, Kind::kTexts, "", values, {}});
    return *this;
}

// The reference points into members_: fill the list before adding another member to this node, as
// a reallocation would leave it dangling.
std::vector<ReportNode> &ReportNode::List(const std::string &name) {
    members_.push_back({name, Kind::kList, "", {}, {}});
    return members_.back().list;
}

std::string ReportNode::Json() const {
    std::string out = "{";
    for (const Member &m : members_) {
        if (out.size() > 1) out += ", ";
        out += Quoted(m.name) + ": ";
        switch (m.kind) {
            case Kind::kText: out += Quoted(m.value); break;
            case Kind::kRaw: out += m.value; break;
            case Kind::kTexts: {
                std::string items;
                for (const std::string &t : m.texts) items += (items.empty() ? "" : ", ") + Quoted(t);
                out += "[" + items + "]";
                break;
            }
            case Kind::kList: {
                std::string items;
                for (const ReportNode &n : m.list) items += (items.empty() ? "" : ", ") + n.Json();
                out += "[" + items + "]";
                break;
            }
        }
    }
    return out + "}";
}

std::string ReportNode::Lines(const std::string &indent) const {
    std::string out;
    for (const Member &m : members_) {
        switch (m.kind) {
            case Kind::kText:
            case Kind::kRaw: out += indent + m.name + ": " + m.value + "\n"; break;
            case Kind::kTexts:
                // An empty text list prints "none", while an empty node list prints nothing here
                // and [] in Json.
                out += indent + m.name + ":" + (m.texts.empty() ? " none" : "") + "\n";
                for (const std::string &t : m.texts) out += indent + "  - " + t + "\n";
                break;
            case Kind::kList:
                for (std::size_t i = 0; i < m.list.size(); ++i)
                    out += indent + m.name + " " + std::to_string(i + 1) + ":\n" + m.list[i].Lines(indent + "  ");
                break;
        }
    }
    return out;
}

}  // namespace korvane::cli
