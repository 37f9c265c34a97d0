#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "commands.h"
#include "report.h"
#include "signed_file.h"

namespace korvane::cli {
namespace {

std::string NameOf(PCCERT_CONTEXT cert, DWORD flags) {
    char name[1024] = "";
    CertGetNameStringA(cert, CERT_NAME_RDN_TYPE, flags, nullptr, name, sizeof name);
    return name;
}

std::string SerialOf(PCCERT_CONTEXT cert) {
    const CRYPT_INTEGER_BLOB &serial = cert->pCertInfo->SerialNumber;
    std::vector<unsigned char> bigEndian(serial.pbData, serial.pbData + serial.cbData);
    return UpperHex(std::vector<unsigned char>(bigEndian.rbegin(), bigEndian.rend()));
}

// The encoded message in the signature window, with the window's padding;
// empty when it cannot be read (the checks then go without its certificates).
std::vector<unsigned char> WindowMessage(const std::string &file, const Ranges &r) {
    DWORD length = 0;
    if (GetSignedMsg(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length, nullptr, &length,
                     nullptr) != KORVANE_OK)
        return {};
    std::vector<BYTE> text(length);
    if (GetSignedMsg(file.c_str(), r.range1Start, r.range1Length, r.range2Start, r.range2Length, text.data(), &length,
                     nullptr) != KORVANE_OK)
        return {};
    return FromHex(std::string(text.begin(), text.end()));
}

void PrintFailure(const Failure &failure) {
    std::fprintf(stderr, "korvane: %s\n", failure.message().c_str());
    if (!failure.hint().empty()) std::fprintf(stderr, "%s\n", failure.hint().c_str());
}

}  // namespace

int RunVerify(const CommonOptions &common, const VerifyOptions &options) {
    std::optional<Ranges> r = ResolveRanges(options.ranges, options.file);
    if (!r) return kExitUsage;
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
    std::optional<Failure> checkFailure;
    if (rc == KORVANE_OK && signer) {
        report.Add("subject", NameOf(signer, 0));
        report.Add("issuer", NameOf(signer, CERT_NAME_ISSUER_FLAG));
        report.Add("serial", SerialOf(signer));
        report.Add("not_before", UtcText(signer->pCertInfo->NotBefore));
        report.Add("not_after", UtcText(signer->pCertInfo->NotAfter));
        try {
            const CertificateChecks checks = CheckSigner(signer, WindowMessage(options.file, *r), options.trust, {});
            report.AddObject("certificate_checks", CheckFields(checks));
            checkFailure = CheckFailure(checks);
        } catch (const Failure &failure) {
            checkFailure = failure;
        }
        CertFreeCertificateContext(signer);
    }
    report.Print();
    if (rc != KORVANE_OK && rc != KORVANE_NOT_VERIFIED) ReportFailure(exportName, rc, errorText);
    if (checkFailure) {
        PrintFailure(*checkFailure);
        return static_cast<int>(ExitStatusOf(checkFailure->kind()));
    }
    return ExitFor(rc);
}

}  // namespace korvane::cli
