#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "report.h"
#include "signed_file.h"

namespace korvane::cli {
int RunVerify(const CommonOptions &common, const VerifyOptions &options) {
    std::optional<Ranges> r = ResolveRanges(options.ranges, options.file);
    if (!r) return NoRangesStatus(options.ranges);
    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    const char *exportName = "VerifySignMessage_ALL";
    std::vector<BYTE> content;
    if (!options.content.empty()) {
        std::ifstream in(options.content, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "korvane: cannot read %s\n", options.content.c_str());
            return kExitFailed;
        }
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const char *file = options.file.c_str();
    ResultCode rc;
    if (options.prefix) {
        exportName = "VerifySignMessage_D";
        rc = VerifySignMessage_D(file, *options.prefix, r->range1Start, r->range1Length, r->range2Start,
                                 r->range2Length, common.chunk, &signer, errorText);
    } else if (!options.content.empty()) {
        exportName = "VerifySignMessage_Hash";
        rc = VerifySignMessage_Hash(content.data(), static_cast<DWORD>(content.size()), file, r->range1Start,
                                    r->range1Length, r->range2Start, r->range2Length, &signer, errorText);
    } else {
        rc = VerifySignMessage_ALL(file, r->range1Start, r->range1Length, r->range2Start, r->range2Length,
                                   static_cast<int>(common.chunk), &signer, errorText);
    }
    LegacyReport report(common.json);
    report.AddResult(exportName, rc, errorText);
    report.AddBool("verified", rc == KORVANE_OK);
    if (rc == KORVANE_OK && signer) {
        report.Add("subject", NameOf(signer, 0));
        report.Add("issuer", NameOf(signer, CERT_NAME_ISSUER_FLAG));
        report.Add("serial", SerialOf(signer));
        report.Add("not_before", TimeOf(signer->pCertInfo->NotBefore));
        report.Add("not_after", TimeOf(signer->pCertInfo->NotAfter));
        CertFreeCertificateContext(signer);
    }
    report.Print();
    if (rc != KORVANE_OK && rc != KORVANE_NOT_VERIFIED) ReportFailure(exportName, rc, errorText);
    return ExitFor(rc);
}

}  // namespace korvane::cli
