#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <vector>

#include "pdf/pdf_commands.h"
#include "pdf/pdf_report.h"
#include "report.h"
#include "secrets.h"
#include "signed_file.h"
#include "signed_output.h"
#include "signature_update.h"

namespace korvane::cli {
namespace {

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::size_t RoomFor(PCCERT_CONTEXT cert) {
    const CERT_INFO &info = *cert->pCertInfo;
    return pdf::SignatureRoom(cert->cbCertEncoded, info.Issuer.cbData, info.SerialNumber.cbData,
                              info.SubjectPublicKeyInfo.PublicKey.cbData);
}

// What a signing run did; every key is printed every time.
struct SignOutcome {
    bool done = false;
    long long result = -1;
    std::string meaning, error, field, byteRange, signingTime;
    bool newField = false, testIdentity = false;
    long long signatureBytes = 0, windowBytes = 0;
};

int Print(const CommonOptions &common, const PdfSignOptions &options, const SignOutcome &o, int status) {
    ReportNode report;
    report.Text("input", options.input).Text("output", options.output).Bool("signed", o.done);
    report.Number("result", o.result).Text("meaning", o.meaning).Text("field", o.field).Bool("new_field", o.newField);
    report.Text("byte_range", o.byteRange).Number("signature_bytes", o.signatureBytes);
    report.Number("window_bytes", o.windowBytes).Text("signing_time", o.signingTime);
    report.Bool("test_identity", o.testIdentity).Text("error", o.error);
    if (common.json) std::printf("%s\n", report.Json().c_str());
    else if (o.done) std::printf("%s", report.Lines().c_str());
    if (!o.error.empty()) std::fprintf(stderr, "korvane: %s\n", o.error.c_str());
    return status;
}

}  // namespace

int RunPdfSign(const CommonOptions &common, const PdfSignOptions &options) {
    SignOutcome o;
    const std::string unwritten = "; " + options.output + " was not written";
    if (SameFile(options.input, options.output)) {
        o.error = "the output must be another file than the input, which is never changed";
        return Print(common, options, o, kExitUsage);
    }
    std::optional<SignerIdentity> identity = SignerIdentity::Load(options.identity, common.programPath);
    if (!identity) {
        o.error = "no signer certificate" + unwritten;
        return Print(common, options, o, kExitFailed);
    }
    o.testIdentity = identity->isTestIdentity();
    std::optional<Secret> pin;
    if (options.identity.token) {
        pin = ReadSecret(options.identity.pinFile, "KORVANE_PIN", "Token PIN: ");
        if (!pin) {
            o.error = "no PIN for the token (use --pin-file, KORVANE_PIN or a terminal)" + unwritten;
            return Print(common, options, o, kExitFailed);
        }
    }
    try {
        pdf::Document document(options.input);
        pdf::SignatureRequest request{options.field, options.reason, options.location, options.contact,
                                      options.name, pdf::PdfDate(std::time(nullptr)), RoomFor(identity->cert())};
        const pdf::PreparedUpdate update = pdf::PrepareSignature(document, request);
        pdf::SignedOutput output(options.input, options.output, update);
        o.field = update.fieldName;
        o.newField = update.newField;
        o.windowBytes = static_cast<long long>(request.windowBytes);
        o.signingTime = request.signingTime;

        // The window was sized from the signer, so one call signs: no size query.
        std::vector<unsigned char> signature(request.windowBytes);
        DWORD size = static_cast<DWORD>(signature.size());
        const ResultCode rc = WithQuietStdout([&] {
            return SignMessage_SHA1_ALL(output.signedBytesPath().c_str(), identity->cert(), signature.data(), &size,
                                        common.chunk, pin ? pin->text().c_str() : nullptr);
        });
        if (pin) pin->Wipe();
        o.result = rc;
        o.meaning = ResultMeaning("SignMessage_SHA1_ALL", rc);
        if (rc != KORVANE_OK) {
            o.error = "SignMessage_SHA1_ALL returned " + std::to_string(rc) + ": " + o.meaning + unwritten;
            return Print(common, options, o, ExitFor(rc));
        }
        signature.resize(size);
        output.Finish(UpperHex(signature));
        const pdf::ByteRange &r = update.byteRange;
        o.done = true;
        o.byteRange = std::to_string(r.range1Start) + " " + std::to_string(r.range1Length) + " " +
                      std::to_string(r.range2Start) + " " + std::to_string(r.range2Length);
        o.signatureBytes = static_cast<long long>(signature.size());
    } catch (const pdf::PdfError &e) {
        if (pin) pin->Wipe();
        o.error = e.what() + unwritten;
        return Print(common, options, o, kExitFailed);
    }
    return Print(common, options, o, kExitOk);
}

}  // namespace korvane::cli
