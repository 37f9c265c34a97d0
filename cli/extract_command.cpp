#include <cstdio>
#include <fstream>
#include <vector>

#include "commands.h"
#include "report.h"
#include "signed_file.h"

namespace korvane::cli {
namespace {

// The encoded message in the decoded text: a DER SEQUENCE with a two-byte
// long-form length is cut at its end; the window's '0' padding goes.
std::vector<unsigned char> TrimToMessage(std::vector<unsigned char> bytes) {
    if (bytes.size() >= 4 && bytes[0] == 0x30 && bytes[1] == 0x82) {
        const std::size_t length = (static_cast<std::size_t>(bytes[2]) << 8 | bytes[3]) + 4;
        if (length <= bytes.size()) bytes.resize(length);
    }
    return bytes;
}

}  // namespace

int RunExtract(const CommonOptions &common, const std::string &file, const RangeChoice &choice,
               const std::string &output, bool der) {
    std::optional<Ranges> r = ResolveRanges(choice, file);
    if (!r) return NoRangesStatus(choice);
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    DWORD length = 0;
    ResultCode rc = GetSignedMsg(file.c_str(), r->range1Start, r->range1Length, r->range2Start, r->range2Length,
                                 nullptr, &length, errorText);
    std::vector<BYTE> text;
    if (rc == KORVANE_OK) {
        text.assign(length, 0);
        rc = GetSignedMsg(file.c_str(), r->range1Start, r->range1Length, r->range2Start, r->range2Length,
                          text.data(), &length, errorText);
    }
    if (rc != KORVANE_OK) {
        ReportFailure("GetSignedMsg", rc, errorText);
        return ExitFor(rc);
    }
    std::string data(text.begin(), text.end());
    if (der) {
        std::vector<unsigned char> decoded = TrimToMessage(FromHex(data));
        data.assign(decoded.begin(), decoded.end());
    }
    if (output.empty()) {
        if (common.json) {
            LegacyReport report(true);
            report.AddResult("GetSignedMsg", rc, errorText);
            report.AddNumber("length", static_cast<long long>(text.size()));
            report.Add(der ? "der_hex" : "text", der ? UpperHex({data.begin(), data.end()}) : data);
            report.Print();
        } else {
            std::fwrite(data.data(), 1, data.size(), stdout);
            if (!der) std::printf("\n");
        }
        return kExitOk;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
        std::fprintf(stderr, "korvane: cannot write %s\n", output.c_str());
        return kExitFailed;
    }
    LegacyReport report(common.json);
    report.AddResult("GetSignedMsg", rc, errorText);
    report.Add("output", output);
    report.Print();
    return kExitOk;
}

}  // namespace korvane::cli
