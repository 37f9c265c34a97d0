#include "report.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace korvane::cli {

int ExitFor(ResultCode rc) {
    if (rc == KORVANE_OK) return kExitOk;
    if (rc == KORVANE_NOT_VERIFIED) return kExitNotVerified;
    return kExitFailed;
}

std::string ResultMeaning(const char *exportName, ResultCode rc) {
    if (rc == 0) return "success";
    if (rc == 123) return "the signature did not verify";
    if (rc == 404) return "the platform raised an exception";
    const std::string name = exportName;
    static const std::map<std::string, std::map<int, const char *>> steps = {
        {"CalcHash_SHA1_D",
         {{1, "no cryptographic provider"}, {2, "no hash object"}, {3, "the file could not be opened"},
          {4, "hashing a chunk failed"}, {5, "hashing the remainder failed"}}},
        {"SignMessage_SHA1_ALL",
         {{1, "no signer certificate"}, {2, "the certificate's private key cannot be reached"},
          {3, "no memory for the certificate list"}, {4, "the file could not be opened"},
          {5, "signing the content failed (a wrong or missing PIN, for a token)"},
          {6, "the signed message could not be opened"}}},
        {"SignMessage_SHA1_D",
         {{1, "no signer certificate"}, {2, "the certificate's private key cannot be reached"},
          {3, "no memory for the certificate list"}, {4, "the file could not be opened"},
          {5, "signing a chunk failed"}, {6, "the signed message could not be opened or signing the remainder failed"}}},
        {"VerifySignMessage",
         {{1, "the file could not be opened"}, {2, "the signature window could not be read"},
          {3, "no decoding message"}, {4, "the window does not hold a signed message"},
          {5, "feeding the content failed"}, {7, "feeding the first range failed"},
          {9, "feeding the first range's remainder failed"}, {10, "feeding the content failed"},
          {11, "feeding the content's remainder failed"}}},
    };
    auto found = steps.find(name.rfind("VerifySignMessage", 0) == 0 ? std::string("VerifySignMessage") : name);
    if (found != steps.end()) {
        auto step = found->second.find(rc);
        if (step != found->second.end()) return step->second;
    }
    return "failed with code " + std::to_string(rc);
}

void Report::AddResult(const char *exportName, ResultCode rc, const char *errorText) {
    AddNumber("result", rc);
    Add("meaning", ResultMeaning(exportName, rc));
    if (rc == KORVANE_PLATFORM_EXCEPTION && errorText) Add("error", errorText);
}

std::string Report::Quote(const std::string &text) {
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

void Report::Print() const {
    if (json_) {
        std::string line = "{";
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i) line += ", ";
            const Field &f = fields_[i];
            line += Quote(f.name) + ": " + (f.text ? Quote(f.value) : f.value);
        }
        std::printf("%s}\n", line.c_str());
        return;
    }
    for (const Field &f : fields_) std::printf("%s: %s\n", f.name.c_str(), f.value.c_str());
}

void ReportFailure(const char *exportName, ResultCode rc, const char *errorText) {
    std::fprintf(stderr, "korvane: %s returned %d: %s", exportName, rc, ResultMeaning(exportName, rc).c_str());
    if (rc == KORVANE_PLATFORM_EXCEPTION && errorText && *errorText) std::fprintf(stderr, ": %s", errorText);
    std::fprintf(stderr, "\n");
}

}  // namespace korvane::cli
