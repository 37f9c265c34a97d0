#include <cstdio>
#include <vector>

#include "certificate_checks.h"
#include "certificate_text.h"
#include "pdf/pdf_commands.h"
#include "os.h"
#include "output.h"
#include "pdf_document.h"
#include "report.h"

namespace korvane::cli {
namespace {

std::string RangeText(const pdf::ByteRange &r) {
    return std::to_string(r.range1Start) + " " + std::to_string(r.range1Length) + " " + std::to_string(r.range2Start) +
           " " + std::to_string(r.range2Length);
}

// Bytes after the last revision (not part of any) keep a signature of it
// from covering the whole document.
std::string Coverage(const pdf::SignatureField &field, std::size_t revisions, bool trailingBytes) {
    if (field.revision == 0) return "no revision: the signed bytes end where no revision ends";
    if (field.revision == revisions && !trailingBytes) return "the whole document";
    return "revision " + std::to_string(field.revision) + " of " + std::to_string(revisions);
}

// One signature's check; every key is present whatever the outcome.
struct SignatureCheck {
    bool intact = false;
    bool certificatePassed = false;
    Fields fields;
};

SignatureCheck CheckSignature(const CommonOptions &common, const PdfVerifyOptions &options,
                              const TrustAnchors &anchors, const pdf::SignatureField &field, std::size_t revisions,
                              bool trailingBytes) {
    const std::string &file = options.file;
    SignatureCheck check;
    const pdf::ByteRange &r = field.byteRange;
    ResultCode rc = -1;
    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    const bool fits = r.range2Start + r.range2Length <= 0x7FFFFFFF;
    if (fits)
        rc = VerifySignMessage_ALL(file.c_str(), static_cast<LONG>(r.range1Start), static_cast<LONG>(r.range1Length),
                                   static_cast<LONG>(r.range2Start), static_cast<LONG>(r.range2Length),
                                   static_cast<LONG>(common.chunk), &signer, errorText);
    std::string problem;
    if (!fits) problem = "the byte range lies beyond 2 GiB";
    else if (!field.windowMatches) problem = "the byte range does not leave out exactly this signature's /Contents";
    else if (field.revision == 0) problem = "the signed bytes do not end where a revision ends";
    check.intact = rc == KORVANE_OK && problem.empty();
    Fields &n = check.fields;
    n.Add("field", field.name).AddResult(rc, fits ? ResultMeaning("VerifySignMessage_ALL", rc) : "not checked");
    n.Add("platform_error", rc == KORVANE_PLATFORM_EXCEPTION ? errorText : "").AddBool("verified", check.intact);
    n.Add("problem", problem);
    n.Add("subject", signer ? NameOf(signer, 0) : "").Add("issuer", signer ? NameOf(signer, CERT_NAME_ISSUER_FLAG) : "");
    n.Add("serial", signer ? SerialOf(signer) : "");
    n.Add("not_before", signer ? TimeOf(signer->pCertInfo->NotBefore) : "");
    n.Add("not_after", signer ? TimeOf(signer->pCertInfo->NotAfter) : "");
    // Validity at /M, key usage and trust, for a signature that is intact;
    // the same keys, "unknown", for one that is not.
    CertificateChecks certificate;
    if (check.intact && signer) {
        const std::optional<std::int64_t> signedAt = pdf::ParsePdfDate(field.signingTime);
        CheckOptions checkOptions;
        if (signedAt) checkOptions.at = static_cast<std::time_t>(*signedAt);
        checkOptions.anchors = &anchors;
        checkOptions.checkTrust = !options.noTrustCheck;
        certificate = CheckCertificate(signer, std::vector<unsigned char>(field.contents.begin(), field.contents.end()),
                                       checkOptions);
        check.certificatePassed = certificate.Passed();
    }
    for (const CheckField &c : ChecksFields(certificate)) n.Add(c.name, c.value);
    if (signer) CertFreeCertificateContext(signer);
    n.Add("signing_time", field.signingTime).Add("reason", field.reason).Add("location", field.location);
    n.Add("contact", field.contactInfo).Add("name", field.signerName).Add("sub_filter", field.subFilter);
    n.Add("byte_range", RangeText(r)).Add("covers", Coverage(field, revisions, trailingBytes));
    n.AddNumber("revision", static_cast<long long>(field.revision));
    return check;
}

}  // namespace

void RequireReadablePdf(const std::string &path) {
    const os::FileProbe probe = os::ProbeFile(path);
    switch (probe.state) {
        case os::FileState::kReadable: return;
        case os::FileState::kNotFound: throw Failure(FailureKind::kNotFound, path, "no such file");
        case os::FileState::kInUse:
            throw Failure(FailureKind::kInUse, path, "another program holds it", "try again when it is done");
        case os::FileState::kNotRegular: throw Failure(FailureKind::kUnreadable, path, "not a regular file");
        case os::FileState::kDenied: throw Failure(FailureKind::kUnreadable, path, "permission denied");
        case os::FileState::kOther: break;
    }
    throw Failure(FailureKind::kUnreadable, path, probe.reason);
}

int RunPdfVerify(const CommonOptions &common, const PdfVerifyOptions &options) {
    Report report(OutputOptions{common.json}, "pdf verify");
    std::string verdict = "not checked";
    long long revisionCount = 0, signedRevision = 0, bytesAfter = 0, laterRevisions = 0;
    bool changed = false;
    std::vector<SignatureCheck> checks;
    std::vector<Fields> changes;
    RunStep(report.outcome(), [&](Fields &) {
        RequireReadablePdf(options.file);
        TrustAnchors anchors;
        for (const std::string &trust : options.trustFiles) {
            std::string why;
            if (!anchors.AddFile(trust, &why)) throw Failure(FailureKind::kUnreadable, trust, why);
        }
        try {
            pdf::Document document(options.file);
            revisionCount = static_cast<long long>(document.revisions().size());
            std::int64_t signedEnd = 0;
            std::size_t lastRevision = 0;
            for (const pdf::SignatureField &field : document.SignatureFields()) {
                if (!field.isSigned) continue;
                checks.push_back(CheckSignature(common, options, anchors, field, document.revisions().size(),
                                                document.size() > document.revisions().back().end));
                if (field.byteRange.SignedEnd() >= signedEnd) {
                    signedEnd = field.byteRange.SignedEnd();
                    lastRevision = field.revision;
                }
            }
            if (checks.empty())
                throw Failure(FailureKind::kNoSignature, options.file, "no signed signature field",
                              "sign it with korvane pdf sign");
            signedRevision = static_cast<long long>(lastRevision);
            bytesAfter = document.size() - signedEnd;
            changed = bytesAfter > 0;
            bool allowed = lastRevision != 0;
            auto addChange = [&](long long revision, const std::string &what, bool ok) {
                Fields change;
                change.AddNumber("revision", revision).Add("change", what).AddBool("allowed", ok);
                changes.push_back(std::move(change));
            };
            if (lastRevision)
                for (const pdf::RevisionChanges &revision : document.ChangesAfter(lastRevision)) {
                    ++laterRevisions;
                    allowed = allowed && revision.AllAllowed();
                    for (const pdf::ObjectChange &change : revision.changes)
                        addChange(static_cast<long long>(revision.revision), change.description, change.allowed);
                }
            const std::int64_t lastEnd = document.revisions().back().end;
            if (document.size() > lastEnd) {
                allowed = false;
                addChange(0, std::to_string(document.size() - lastEnd) + " bytes after the last revision", false);
            }
            bool intact = true;
            for (const SignatureCheck &check : checks) intact = intact && check.intact;
            if (!intact) {
                verdict = "a signature does not verify";
                throw Failure(FailureKind::kNotVerified, options.file, verdict);
            }
            if (changed && !(options.allowLaterRevisions && allowed)) {
                verdict = "changed after signing: " + std::to_string(laterRevisions) + " revision(s), " +
                          std::to_string(bytesAfter) + " bytes added";
                throw Failure(FailureKind::kNotVerified, options.file, verdict,
                              allowed ? "they add only form fields, annotations or security data: "
                                        "--allow-later-revisions accepts them"
                                      : "the changes are listed under \"changes\"");
            }
            verdict = changed ? "signed; later revisions add only form fields, annotations or security data"
                              : "signed, and the last signature covers the whole document";
            for (const SignatureCheck &check : checks)
                if (!check.certificatePassed) {
                    verdict += "; a certificate check failed";
                    throw Failure(FailureKind::kUntrusted, options.file,
                                  "every signature is intact, but a signer certificate check failed",
                                  "see the signatures' validity, key_usage and trust; --trust FILE adds a trust anchor");
                }
        } catch (const pdf::PdfError &e) {
            throw Failure(FailureKind::kUnreadable, options.file, e.what());
        }
    });
    Fields &f = report.fields();
    f.Add("file", options.file).Add("verdict", verdict).AddBool("verified", !report.outcome().failure);
    f.AddNumber("revisions", revisionCount).AddNumber("signed_revision", signedRevision);
    f.AddBool("changed_after_signing", changed).AddNumber("later_revisions", laterRevisions);
    f.AddNumber("bytes_after_signing", bytesAfter);
    f.AddList("changes", std::move(changes));
    std::vector<Fields> signatures;
    for (SignatureCheck &check : checks) signatures.push_back(std::move(check.fields));
    f.AddList("signatures", std::move(signatures));
    return report.Emit();
}

std::optional<Ranges> SignatureFieldRanges(const std::string &path, const std::string &field, std::string *error) {
    try {
        pdf::Document document(path);
        std::optional<pdf::SignatureField> chosen;
        for (const pdf::SignatureField &candidate : document.SignatureFields()) {
            const pdf::ByteRange &r = candidate.byteRange;
            const bool hasNumbers = r.range1Length > 0 && r.range2Start > r.range1Length;
            if (!candidate.hasValue || !hasNumbers || !(field.empty() || candidate.name == field)) continue;
            if (!chosen || candidate.byteRange.SignedEnd() >= chosen->byteRange.SignedEnd()) chosen = candidate;
        }
        if (!chosen) {
            *error = field.empty() ? path + " has no signature field with a /ByteRange"
                                   : path + " has no signature field \"" + field + "\" with a /ByteRange";
            return std::nullopt;
        }
        const pdf::ByteRange &r = chosen->byteRange;
        for (std::int64_t n : {r.range1Start, r.range1Length, r.range2Start, r.range2Length})
            if (n < 0 || n > 0x7FFFFFFF) {
                *error = "the byte range of \"" + chosen->name + "\" lies beyond 2 GiB";
                return std::nullopt;
            }
        return Ranges{static_cast<std::int32_t>(r.range1Start), static_cast<std::int32_t>(r.range1Length),
                      static_cast<std::int32_t>(r.range2Start), static_cast<std::int32_t>(r.range2Length)};
    } catch (const pdf::PdfError &e) {
        *error = e.what();
        return std::nullopt;
    }
}

}  // namespace korvane::cli
