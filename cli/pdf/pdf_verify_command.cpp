/*
 * Verifies each signed signature field of a PDF and finds out what was added after the last
 * signature. CheckDocument fills a DocumentVerdict as it goes and throws at the first reason to
 * refuse; PdfVerify catches that Failure, writes its fields from whatever was gathered, and throws
 * it again. CheckSignature judges one signature by the export's result and the placement of its
 * byte range, and looks at the certificate when both hold. A broken signature outranks later
 * changes, and those outrank a certificate failure.
 */
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "input_file.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_date_text.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"
#include "progress.h"

namespace korvane::cli {
namespace {

// Start and length of each signed part. For example, "0 840 960 240" signs bytes 0 to 839 and 960
// to 1199, leaving a window of 120 bytes between them.
std::string RangeText(const pdf::ByteRange &r) {
    return std::to_string(r.range1Start) + " " + std::to_string(r.range1Length) + " " + std::to_string(r.range2Start) +
           " " + std::to_string(r.range2Length);
}

// Bytes after the last revision (not part of any) keep a signature of it
// from covering the whole document.
std::string Coverage(const pdf::SignatureField &field, std::size_t revisions, bool trailingBytes) {
    // Revisions count from 1, and 0 marks signed bytes that end at no revision's end. Of 3
    // revisions, a signature of revision 2 gives "revision 2 of 3"; one of revision 3 covers the
    // whole document, unless trailing bytes make it "revision 3 of 3".
    if (field.revision == 0) return "no revision: the signed bytes end where no revision ends";
    if (field.revision == revisions && !trailingBytes) return "the whole document";
    return "revision " + std::to_string(field.revision) + " of " + std::to_string(revisions);
}

// A text the signature may lack: null (text "none") when it does.
void OptionalText(Fields &fields, const std::string &key, const std::string &text) {
    if (text.empty()) fields.AddNull(key);
    else fields.Add(key, text);
}

// One signature's check; every key is present whatever the outcome.
struct SignatureCheck {
    std::string label;  // "signature 1 (Signature1)"
    // True when the export returned KORVANE_OK and the byte range showed no problem.
    bool intact = false;
    // Set for an intact signature only. It is kept here instead of thrown, so that the other
    // signatures and the later revisions are still examined.
    std::optional<Failure> certificateFailure;
    Fields fields;
};

// Runs the export first and judges the byte range afterwards, so the reported result keeps the
// export's own code even where a misplaced range makes the signature not intact. A signature that
// fails is recorded in the returned check, not thrown.
SignatureCheck CheckSignature(const CommonOptions &common, const PdfVerifyOptions &options, const std::string &file,
                              const pdf::SignatureField &field, std::size_t number, std::size_t revisions,
                              bool trailingBytes) {
    SignatureCheck check;
    check.label = "signature " + std::to_string(number) + " (" + field.name + ")";
    const pdf::ByteRange &r = field.byteRange;
    // Stands when the export is not called, and is then reported as "not checked".
    ResultCode rc = -1;
    SignerCert signer;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    // The export takes LONG offsets, so a range ending past 2147483647 is not passed to it. With
    // range2Start 2147483000 and range2Length 1000 the end is 2147484000, and the check is
    // skipped.
    const bool fits = r.range2Start + r.range2Length <= 0x7FFFFFFF;
    if (fits) {
        Progress progress(common.output, "verifying " + field.name,
                          static_cast<std::uint64_t>(r.range1Length + r.range2Length));
        rc = VerifySignMessage_ALL(file.c_str(), static_cast<LONG>(r.range1Start), static_cast<LONG>(r.range1Length),
                                   static_cast<LONG>(r.range2Start), static_cast<LONG>(r.range2Length),
                                   static_cast<LONG>(common.chunk), &signer.handle, errorText);
    }
    std::string problem;
    // The first problem that applies is reported. A range that leaves out more than its own
    // /Contents would let unsigned bytes sit in the gap, so such a signature is not intact even if
    // the export accepts it.
    if (!fits) problem = "the byte range lies beyond 2 GiB";
    else if (!field.windowMatches) problem = "the byte range does not leave out exactly this signature's /Contents";
    else if (field.revision == 0) problem = "the signed bytes do not end where a revision ends";
    else if (rc == KORVANE_PLATFORM_EXCEPTION) problem = std::string("the platform raised an exception: ") + errorText;
    check.intact = rc == KORVANE_OK && problem.empty();
    Fields &n = check.fields;
    n.AddNumber("signature", static_cast<long long>(number)).Add("field", field.name);
    n.AddBool("intact", check.intact);
    n.AddResult(rc, fits ? ResultMeaning("VerifySignMessage_ALL", rc) : "not checked");
    OptionalText(n, "problem", problem);
    n.Add("covers", Coverage(field, revisions, trailingBytes)).AddNumber("revision", static_cast<long long>(field.revision));
    n.Add("byte_range", RangeText(r));
    OptionalText(n, "signing_time", field.signingTime.empty() ? "" : PdfDateText(field.signingTime));
    OptionalText(n, "reason", field.reason);
    OptionalText(n, "location", field.location);
    OptionalText(n, "contact", field.contactInfo);
    OptionalText(n, "name", field.signerName);
    OptionalText(n, "sub_filter", field.subFilter);
    // Names the signer whenever the export gave a certificate, even for a signature that is not
    // intact.
    if (signer.handle) AddSigner(signer.handle, n);
    else n.AddNull("signer");
    // Validity at /M, key usage and trust, for an intact signature only.
    if (check.intact && signer.handle) {
        // A missing or unreadable /M gives no value, and CheckSigner is then called without a
        // signing time.
        const std::optional<std::int64_t> signedAt = pdf::ParsePdfDate(field.signingTime);
        const CertificateChecks checks =
            CheckSigner(signer.handle, std::vector<unsigned char>(field.contents.begin(), field.contents.end()),
                        options.trust, signedAt ? std::optional<std::time_t>(*signedAt) : std::nullopt);
        // A skipped trust check is null rather than false, so that it does not read as a
        // certificate found untrusted.
        if (checks.trust.verdict == Verdict::Skipped) n.AddNull("trusted", "not checked");
        else n.AddBool("trusted", checks.trust.verdict == Verdict::Passed);
        AddCheckFields(n, checks);
        if (std::optional<Failure> failure = CheckFailure(checks))
            check.certificateFailure = Failure(FailureKind::kUntrusted, file,
                                               check.label + " is intact, but its certificate did not pass: " +
                                                   failure->why(),
                                               failure->hint());
    } else {
        n.AddNull("trusted", "not checked").AddNull("certificate_checks", "not checked");
    }
    return check;
}

// Passed to CheckDocument by reference, so that what was gathered survives a throw. The defaults
// are what is reported when the document cannot be opened.
struct DocumentVerdict {
    std::string verdict = "not checked";
    // signedRevision is the revision that the furthest-reaching signature covers, or 0 if its
    // signed bytes end at none. bytesAfter counts from the end of its signed bytes to the end of
    // the file.
    long long revisions = 0, signedRevision = 0, bytesAfter = 0, laterRevisions = 0;
    bool changed = false;
    std::vector<SignatureCheck> checks;
    std::vector<Fields> changes;
};

// The checks of every signature and of what follows the last one; throws the
// Failure that the document's verdict stands for.
void CheckDocument(const CommonOptions &common, const PdfVerifyOptions &options, const std::string &file,
                   DocumentVerdict &d) {
    RequireReadable(file);
    try {
        pdf::Document document(file);
        d.revisions = static_cast<long long>(document.revisions().size());
        // If the last revision ends at 900 in a file of 1000 bytes, 100 bytes belong to no
        // revision.
        const bool trailingBytes = document.size() > document.revisions().back().end;
        std::int64_t signedEnd = 0;
        std::size_t lastRevision = 0;
        for (const pdf::SignatureField &field : document.SignatureFields()) {
            // Unsigned fields take no number: with one between two signed fields, those are still
            // signatures 1 and 2.
            if (!field.isSigned) continue;
            d.checks.push_back(CheckSignature(common, options, file, field, d.checks.size() + 1,
                                              document.revisions().size(), trailingBytes));
            // The last signature is the one whose signed bytes reach furthest, not the last in
            // field order. With ends at 1200, 3000 and 1800, signedEnd stays 3000; on a tie the
            // later field wins.
            if (field.byteRange.SignedEnd() >= signedEnd) {
                signedEnd = field.byteRange.SignedEnd();
                lastRevision = field.revision;
            }
        }
        if (d.checks.empty()) {
            d.verdict = "no signed signature field";
            throw Failure(FailureKind::kNoSignature, file, "no signed signature field",
                          "sign it with korvane pdf sign");
        }
        d.signedRevision = static_cast<long long>(lastRevision);
        d.bytesAfter = document.size() - signedEnd;
        d.changed = d.bytesAfter > 0;
        // Without a revision to compare from, the later changes cannot be listed, so they are not
        // allowed either.
        bool allowed = lastRevision != 0;
        auto addChange = [&](long long revision, const std::string &what, bool ok) {
            Fields change;
            change.Add("change", what).AddNumber("in_revision", revision).AddBool("allowed", ok);
            d.changes.push_back(std::move(change));
        };
        // The changes are gathered before a verdict is chosen, so the report lists them even when
        // a signature fails below.
        if (lastRevision)
            for (const pdf::RevisionChanges &revision : document.ChangesAfter(lastRevision)) {
                ++d.laterRevisions;
                // One change that is not allowed, in whichever revision, settles it for the whole
                // document.
                allowed = allowed && revision.AllAllowed();
                for (const pdf::ObjectChange &change : revision.changes)
                    addChange(static_cast<long long>(revision.revision), change.description, change.allowed);
            }
        if (trailingBytes) {
            // These bytes are in no revision that ChangesAfter could describe, so
            // --allow-later-revisions does not accept them; they are listed under revision 0.
            allowed = false;
            addChange(0, std::to_string(document.size() - document.revisions().back().end) +
                             " bytes after the last revision", false);
        }
        // Comes before the verdict on later changes, since what was added after signing means
        // little if a signature itself does not hold.
        for (const SignatureCheck &check : d.checks)
            if (!check.intact) {
                d.verdict = "a signature does not verify";
                throw Failure(FailureKind::kNotVerified, file,
                              check.label + " does not verify",
                              "the signed bytes changed after signing, or the signature is not of them");
            }
        // Added bytes pass only if the option is given and every change is allowed. The hint
        // offers the option just where it would help.
        if (d.changed && !(options.allowLaterRevisions && allowed)) {
            d.verdict = "changed after signing: " + std::to_string(d.laterRevisions) +
                        (d.laterRevisions == 1 ? " revision, " : " revisions, ") + std::to_string(d.bytesAfter) +
                        " bytes added";
            throw Failure(FailureKind::kNotVerified, file, d.verdict,
                          allowed ? "they add only form fields, annotations or security data: "
                                    "--allow-later-revisions accepts them"
                                  : "the changes name each of them");
        }
        // With d.changed true, this point is reached only when the option accepted the changes.
        // The certificate failure below appends to this verdict, so the document's own result
        // stays readable.
        d.verdict = d.changed ? "signed; later revisions add only form fields, annotations or security data"
                              : "signed, and the last signature covers the whole document";
        for (const SignatureCheck &check : d.checks)
            if (check.certificateFailure) {
                d.verdict += "; a certificate check failed";
                throw *check.certificateFailure;
            }
    } catch (const pdf::PdfError &e) {
        // Can come midway through the checks: the verdict is then still "not checked", but the
        // signatures already examined stay in d.
        throw PdfFailure(FailureKind::kUnreadable, file, e);
    }
}

}  // namespace

void PdfVerify(const CommonOptions &common, const PdfVerifyOptions &options, const std::string &file, Fields &out) {
    DocumentVerdict d;
    std::optional<Failure> failure;
    try {
        CheckDocument(common, options, file, d);
    } catch (const Failure &f) {
        // Held back until the fields are written, then thrown by the last line.
        failure = f;
    }
    // The same keys whatever the verdict; the lists last, so that in text
    // each item stands in a paragraph of its own.
    // Whether the signatures are intact, whether anything follows the last
    // (changed_after_signing), and whether their certificates passed, apart.
    bool intact = !d.checks.empty(), certificatesPassed = !d.checks.empty(), anyChecked = false;
    for (const SignatureCheck &check : d.checks) {
        intact = intact && check.intact;
        // A broken signature counts as not passed. One intact signature with a good certificate
        // beside a broken one gives false; when none is intact, the field is null.
        certificatesPassed = certificatesPassed && check.intact && !check.certificateFailure;
        anyChecked = anyChecked || check.intact;  // only an intact signature's certificate is checked
    }
    out.Add("file", file).Add("verdict", d.verdict).AddBool("signatures_intact", intact);
    if (anyChecked) out.AddBool("certificates_passed", certificatesPassed);
    else out.AddNull("certificates_passed", "not checked");
    out.AddNumber("revisions", d.revisions).AddNumber("signed_revision", d.signedRevision);
    out.AddBool("changed_after_signing", d.changed).AddNumber("later_revisions", d.laterRevisions);
    out.AddNumber("bytes_after_signing", d.bytesAfter);
    out.AddList("changes", std::move(d.changes));
    std::vector<Fields> signatures;
    for (SignatureCheck &check : d.checks) signatures.push_back(std::move(check.fields));
    out.AddList("signatures", std::move(signatures));
    if (failure) throw *failure;
}

}  // namespace korvane::cli
