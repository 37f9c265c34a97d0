#include <sys/stat.h>

#include <cstdio>

#include "commands.h"
#include "report.h"
#include "signed_file.h"

namespace korvane::cli {

int RunDigest(const CommonOptions &common, const std::string &file, std::optional<std::uint32_t> length) {
    std::uint32_t count = 0;
    if (length) {
        count = *length;
    } else {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            std::fprintf(stderr, "korvane: cannot find %s\n", file.c_str());
            return kExitFailed;
        }
        if (static_cast<unsigned long long>(st.st_size) > 0xFFFFFFFFull) {
            std::fprintf(stderr, "korvane: %s is larger than 4 GiB; digesting its first 4 GiB - 1 bytes\n",
                         file.c_str());
            count = 0xFFFFFFFFu;
        } else {
            count = static_cast<std::uint32_t>(st.st_size);
        }
    }
    BYTE digest[20] = {};
    DWORD digestLength = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    const ResultCode rc = WithQuietStdout(
        [&] { return CalcHash_SHA1_D(file.c_str(), count, digest, &digestLength, common.chunk, errorText); });
    if (rc != KORVANE_OK) {
        if (common.json) {
            LegacyReport report(true);
            report.AddResult("CalcHash_SHA1_D", rc, errorText);
            report.Print();
        }
        ReportFailure("CalcHash_SHA1_D", rc, errorText);
        return ExitFor(rc);
    }
    const std::string hex = UpperHex(std::vector<unsigned char>(digest, digest + digestLength));
    if (common.json) {
        LegacyReport report(true);
        report.AddResult("CalcHash_SHA1_D", rc, errorText);
        report.Add("file", file);
        report.AddNumber("length", count);
        report.Add("sha1", hex);
        report.Print();
    } else {
        std::printf("%s\n", hex.c_str());
    }
    return kExitOk;
}

}  // namespace korvane::cli
