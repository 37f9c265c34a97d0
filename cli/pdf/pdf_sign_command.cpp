#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <vector>

#include "pdf/pdf_commands.h"
#include "output.h"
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

// Every key is there whatever the outcome, so that scripts read one shape.
void AddFields(Fields &f, const PdfSignOptions &options) {
    f.Add("input", options.input).Add("output", options.output).AddBool("signed", false);
    f.AddNumber("result", -1).Add("meaning", "not signed").Add("field", "").AddBool("new_field", false);
    f.Add("byte_range", "").AddNumber("signature_bytes", 0).AddNumber("window_bytes", 0);
    f.Add("signing_time", "").AddBool("test_identity", false);
}

}  // namespace

int RunPdfSign(const CommonOptions &common, const PdfSignOptions &options) {
    Report report(OutputOptions{common.json}, "pdf sign");
    Outcome &outcome = report.outcome();
    const std::string unwritten = options.output + " was not written";
    RunStep(outcome, [&](Fields &) {
        RequireReadablePdf(options.input);
        if (SameFile(options.input, options.output))
            throw Failure(FailureKind::kUsage, options.output, "it is the input, which is never changed",
                          "name another output file with -o");
        std::optional<SignerIdentity> identity = SignerIdentity::Load(options.identity, common.programPath);
        if (!identity) throw Failure(FailureKind::kIdentity, options.input, "no signer certificate", unwritten);
        std::optional<Secret> pin;
        if (options.identity.token) {
            pin = ReadSecret(options.identity.pinFile, "KORVANE_PIN", "Token PIN: ");
            if (!pin)
                throw Failure(FailureKind::kToken, options.input, "no PIN for the token",
                              "use --pin-file, KORVANE_PIN or a terminal");
        }
        try {
            pdf::Document document(options.input);
            pdf::SignatureRequest request{options.field, options.reason, options.location, options.contact,
                                          options.name, pdf::PdfDate(std::time(nullptr)), RoomFor(identity->cert())};
            const pdf::PreparedUpdate update = pdf::PrepareSignature(document, request);
            pdf::SignedOutput output(options.input, options.output, update);

            // The window was sized from the signer, so one call signs: no size query.
            std::vector<unsigned char> signature(request.windowBytes);
            DWORD size = static_cast<DWORD>(signature.size());
            const ResultCode rc = WithQuietStdout([&] {
                return SignMessage_SHA1_ALL(output.signedBytesPath().c_str(), identity->cert(), signature.data(),
                                            &size, common.chunk, pin ? pin->text().c_str() : nullptr);
            });
            if (pin) pin->Wipe();
            const std::string meaning = ResultMeaning("SignMessage_SHA1_ALL", rc);
            if (rc != KORVANE_OK)
                throw Failure(FailureKind::kSigning, options.input,
                              "SignMessage_SHA1_ALL returned " + std::to_string(rc) + ": " + meaning, unwritten);
            signature.resize(size);
            output.Finish(UpperHex(signature));
            const pdf::ByteRange &r = update.byteRange;
            Fields &f = outcome.fields = Fields();
            f.Add("input", options.input).Add("output", options.output).AddBool("signed", true);
            f.AddResult(rc, meaning).Add("field", update.fieldName).AddBool("new_field", update.newField);
            f.Add("byte_range", std::to_string(r.range1Start) + " " + std::to_string(r.range1Length) + " " +
                                    std::to_string(r.range2Start) + " " + std::to_string(r.range2Length));
            f.AddNumber("signature_bytes", static_cast<long long>(signature.size()));
            f.AddNumber("window_bytes", static_cast<long long>(request.windowBytes));
            f.Add("signing_time", request.signingTime).AddBool("test_identity", identity->isTestIdentity());
        } catch (const pdf::PdfError &e) {
            const bool refused = e.kind() == pdf::PdfError::Kind::kRefused;
            throw Failure(refused ? FailureKind::kSigning : FailureKind::kUnreadable, options.input, e.what(),
                          unwritten);
        }
    });
    if (outcome.failure) {
        outcome.fields = Fields();
        if (common.json) AddFields(outcome.fields, options);
    }
    return report.Emit();
}

}  // namespace korvane::cli
