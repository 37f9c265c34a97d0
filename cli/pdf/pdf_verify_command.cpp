// korvane pdf verify: the verdict of validation/ (ValidatePdf) as the
// tool's fields, its verdict in words, and the Failure its outcome stands for.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "input_file.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_date_text.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"
#include "pdf_validation.h"
#include "progress.h"

namespace korvane::cli {
namespace {

using pdf::ModificationLevel;
using validation::Above;
using validation::PdfOutcome;
using validation::PdfVerdict;
using validation::SignatureVerdict;

std::string CoverageText(const SignatureVerdict &check, std::size_t revisions) {
    switch (check.coverage) {
    case validation::Coverage::kNoRevision: return "no revision: the signed bytes end where no revision ends";
    case validation::Coverage::kWholeDocument: return "the whole document";
    default: return "revision " + std::to_string(check.field.revision) + " of " + std::to_string(revisions);
    }
}

// A text the signature may lack: null (text "none") when it does.
void OptionalText(Fields &fields, const std::string &key, const std::string &text) {
    if (text.empty()) fields.AddNull(key);
    else fields.Add(key, text);
}

std::string Label(const SignatureVerdict &check) {
    std::string label = check.documentTimestamp ? "document timestamp " : "signature ";
    label += std::to_string(check.number);
    if (!check.field.name.empty()) label += " (" + check.field.name + ")";
    return label;
}

// What is wrong with the signature, named; none for one that is intact.
std::string Problem(const SignatureVerdict &check) {
    if (check.sha1Rejected) return check.problem + " (--reject-sha1)";
    if (check.problem.empty() && !check.intact && check.result > 0)
        return "its signed bytes do not match it (result " + std::to_string(check.result) + ")";
    return check.problem;
}

// The failure (exit status 3) for a signature whose signer, or a document
// timestamp whose authority, did not pass; none when it did.
std::optional<Failure> CertificateFailure(const SignatureVerdict &check, const std::string &file) {
    if (!check.checks) return std::nullopt;
    const std::optional<Failure> failure = CheckFailure(*check.checks);
    if (!failure) return std::nullopt;
    return Failure(FailureKind::kUntrusted, file,
                   Label(check) + (check.documentTimestamp ? " is intact, but its authority did not pass: "
                                                           : " is intact, but its certificate did not pass: ") +
                       failure->why(),
                   failure->hint());
}

void AddCertificate(const Der &der, Fields &n) {
    SignerCert certificate;
    if (!der.empty())
        certificate.handle = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()));
    if (certificate.handle) AddSigner(certificate.handle, n);
    else n.AddNull("signer");
}

// Other fields whose value is this signature's dictionary: their count and
// the first, once (present only when there are some).
void AddSharers(Fields &n, const pdf::SignatureField &field) {
    if (field.sharedBy == 0) return;
    Fields &others = n.AddObject("value_of_other_fields");
    others.AddNumber("count", static_cast<long long>(field.sharedBy)).Add("first", field.sharedWith);
}

// A document timestamp's keys; every key is present whatever the outcome.
Fields DocumentTimestampFields(const SignatureVerdict &check, std::size_t revisions) {
    const pdf::SignatureField &field = check.field;
    Fields n;
    n.AddNumber("signature", static_cast<long long>(check.number)).Add("field", field.name);
    n.AddBool("intact", check.intact);
    n.AddNull("result", "not checked").Add("meaning", "a document timestamp is checked through its token");
    OptionalText(n, "problem", check.problem);
    AddSharers(n, field);
    n.Add("covers", CoverageText(check, revisions)).AddNumber("revision", static_cast<long long>(field.revision));
    const pdf::ByteRange &r = field.byteRange;
    n.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
    if (check.timestampTime) n.AddTime("signing_time", UtcText(*check.timestampTime));
    else n.AddNull("signing_time");
    n.AddNull("reason").AddNull("location").AddNull("contact").AddNull("name");
    OptionalText(n, "sub_filter", field.subFilter);
    n.AddNull("certification");
    n.AddNull("digest_algorithm", "not checked").Add("profile", "document timestamp (RFC 3161)");
    n.AddNull("signed_attributes", "not checked").AddNull("signing_certificate", "not checked");
    n.AddNull("weak_digest", "not checked");
    AddCertificate(check.signer, n);
    AddTrustFields(n, check.checks, check.timestampValid);
    n.AddNull("level", "a document timestamp");
    return n;
}

// A signature's keys; every key is present whatever the outcome.
Fields SignatureFields(const SignatureVerdict &check, std::size_t revisions) {
    const pdf::SignatureField &field = check.field;
    const pdf::ByteRange &r = field.byteRange;
    Fields n;
    n.AddNumber("signature", static_cast<long long>(check.number)).Add("field", field.name);
    n.AddBool("intact", check.intact);
    n.AddResult(check.result, check.exportName ? ResultMeaning(check.exportName, check.result) : "not checked");
    OptionalText(n, "problem", Problem(check));
    AddSharers(n, field);
    n.Add("covers", CoverageText(check, revisions)).AddNumber("revision", static_cast<long long>(field.revision));
    n.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
    AddPdfDate(n, "signing_time", field.signingTime);
    OptionalText(n, "reason", field.reason);
    OptionalText(n, "location", field.location);
    OptionalText(n, "contact", field.contactInfo);
    OptionalText(n, "name", field.signerName);
    OptionalText(n, "sub_filter", field.subFilter);
    OptionalText(n, "certification", field.docMdp ? "DocMDP /P " + std::to_string(*field.docMdp) : "");
    if (check.profile) {
        const std::optional<std::int64_t> claimed = pdf::ParsePdfDate(field.signingTime);
        AddProfileFields(n, *check.profile, field.subFilter, claimed ? claimed : check.profile->signingTime);
    } else {
        n.AddNull("digest_algorithm", "not checked").AddNull("profile", "not checked");
        n.AddNull("signed_attributes", "not checked").AddNull("signing_certificate", "not checked");
        n.AddNull("weak_digest", "not checked");
    }
    AddCertificate(check.signer, n);
    AddTrustFields(n, check.checks);
    if (!check.level.empty()) n.Add("level", check.level);
    else n.AddNull("level", check.intact ? "not PAdES" : "not checked");
    return n;
}

// The changes one later revision makes for a signature, each with whether
// it is allowed; the same change made several times is one item with its count.
struct ChangeItem {
    std::string description;
    std::size_t revision;
    ModificationLevel level;
    bool allowed;
    long long count;
    bool operator==(const ChangeItem &) const = default;
};
using RevisionItems = std::vector<ChangeItem>;

RevisionItems ItemsOf(const pdf::RevisionChanges &revision, const SignatureVerdict &check) {
    RevisionItems items;
    std::map<std::tuple<std::string_view, ModificationLevel, bool>, std::size_t> seen;
    for (const pdf::ObjectChange &change : revision.changes) {
        const bool allowed = !Above(change.level, check.allowed) && change.lockedField.empty();
        const auto [at, added] = seen.try_emplace({change.description, change.level, allowed}, items.size());
        if (added) items.push_back({change.description, revision.revision, change.level, allowed, 1});
        else ++items[at->second].count;
    }
    return items;
}

Fields ItemFields(const ChangeItem &i) {
    Fields item;
    item.Add("change", i.description).AddNumber("in_revision", static_cast<long long>(i.revision));
    item.Add("level", pdf::LevelName(i.level)).AddBool("allowed", i.allowed).AddNumber("count", i.count);
    return item;
}

// Bytes after the last revision: a change of no revision, never allowed.
Fields TrailingFields(std::int64_t bytes) {
    Fields item;
    item.Add("change", std::to_string(bytes) + " bytes after the last revision");
    item.AddNumber("in_revision", 0).Add("level", "other").AddBool("allowed", false).AddNumber("count", 1);
    return item;
}

// The document's changes: each later revision's once, as the first
// signature that any change follows judges them, by revision.
struct DocumentChanges {
    std::map<std::size_t, RevisionItems> revisions;
    std::vector<Fields> list;
};

DocumentChanges DocumentChangesOf(const std::vector<SignatureVerdict> &signatures) {
    DocumentChanges document;
    for (const SignatureVerdict &check : signatures) {
        if (!check.later) continue;
        for (const pdf::RevisionChanges &revision : check.later->revisions) {
            RevisionItems items = ItemsOf(revision, check);
            for (const ChangeItem &i : items) document.list.push_back(ItemFields(i));
            if (!items.empty()) document.revisions.emplace(revision.revision, std::move(items));
        }
        if (check.later->trailingBytes > 0) document.list.push_back(TrailingFields(check.later->trailingBytes));
        if (!document.list.empty()) break;
        document.revisions.clear();
    }
    return document;
}

// What follows an intact signature, in proportion to what it finds: the
// first revision after it and the number of changes from there on (those of
// the document's list), and apart only the revisions it judges otherwise
// than that list does (another level, allowed or not, another change).
void AddChangesAfter(Fields &n, const SignatureVerdict &check, const DocumentChanges &document) {
    long long count = 0;
    std::vector<Fields> otherwise;
    for (const pdf::RevisionChanges &revision : check.later->revisions) {
        RevisionItems items = ItemsOf(revision, check);
        for (const ChangeItem &i : items) count += i.count;
        const auto listed = document.revisions.find(revision.revision);
        if (listed == document.revisions.end() ? items.empty() : listed->second == items) continue;
        for (const ChangeItem &i : items) otherwise.push_back(ItemFields(i));
    }
    if (check.later->trailingBytes > 0) ++count;
    Fields &after = n.AddObject("changes_after");
    if (check.later->revisions.empty()) after.AddNull("from_revision");
    else after.AddNumber("from_revision", static_cast<long long>(check.later->revisions.front().revision));
    after.AddNumber("count", count);
    n.AddList("changes_judged_otherwise", std::move(otherwise));
}

// What was accepted: a signature over the whole document, or later
// revisions that change at most `level` (none, when they only write objects
// again as they were).
std::string AcceptedText(bool changed, ModificationLevel level) {
    if (!changed) return "signed, and the last signature covers the whole document";
    switch (level) {
    case ModificationLevel::kNone: return "signed; later revisions write objects again without changing them";
    case ModificationLevel::kSignatures: return "signed; later revisions add only signatures and validation data";
    case ModificationLevel::kFormFilling: return "signed; later revisions only fill in the form and add signatures";
    case ModificationLevel::kAnnotations: return "signed; later revisions add only form fields, annotations or security data";
    case ModificationLevel::kDocumentInformation:
        return "signed; later revisions change the document information, and at most annotations, form fields "
               "and signatures";
    default: return "signed; later revisions change what no rule explains";
    }
}

// The verdict in words, and the Failure its outcome stands for.
void Decide(const PdfVerdict &v, const std::string &file, std::string &verdict) {
    if (v.outcome == PdfOutcome::kNoSignature) {
        verdict = "no signed signature field";
        throw Failure(FailureKind::kNoSignature, file, "no signed signature field", "sign it with korvane pdf sign");
    }
    if (v.outcome == PdfOutcome::kReadersDisagree) {
        verdict = "readers would show different content: the cross-reference table and the /XRefStm stream give " +
                  v.disagreement + " two different objects";
        throw Failure(FailureKind::kNotVerified, file, verdict,
                      "no signature can vouch for what one reader shows and another does not");
    }
    const SignatureVerdict *check = v.signatures.empty() ? nullptr : &v.signatures[v.culprit];
    switch (v.outcome) {
    case PdfOutcome::kUncheckable:
        verdict = Label(*check) + ": " + Problem(*check);
        throw Failure(FailureKind::kUnreadable, file, verdict,
                      "its signer wrote it where no byte range can leave out its /Contents; only a dictionary "
                      "written as an object of its own can be checked");
    case PdfOutcome::kNotVerified:
        verdict = "a signature does not verify";
        throw Failure(FailureKind::kNotVerified, file,
                      Label(*check) + " does not verify" + (Problem(*check).empty() ? "" : ": " + Problem(*check)),
                      check->field.takenOut
                          ? "korvane pdf revision " + file + " --signed-by " + std::to_string(check->number) +
                                " -o signed-version.pdf writes what it signed; the document as it is now is not that"
                      : check->field.onlyLooksSigned
                          ? "its value only looks like a signature: no signer vouches for what its field shows"
                      : check->problem.find("SHA-1") != std::string::npos
                          ? "have it signed again: korvane pdf sign signs with SHA-256 (PAdES B-B)"
                          : "the signed bytes changed after signing, or the signature is not of them");
    case PdfOutcome::kLockedFieldChanged:
        verdict = "changed after " + Label(*check) + ": the field \"" + v.lockedField + "\", which it locks, changed";
        throw Failure(FailureKind::kNotVerified, file, verdict, "a locked field may not change after signing");
    case PdfOutcome::kBeyondAllowed: {
        verdict = "changed after " + Label(*check) + ": " + v.worstChange;
        if (v.beyondCertification)
            throw Failure(FailureKind::kNotVerified, file,
                          verdict + ", beyond what its certification (DocMDP /P " +
                              std::to_string(*check->field.docMdp) + ") permits",
                          "no option accepts changes that the certifier did not permit");
        const ModificationLevel level = check->later->level;
        const bool acceptable = !Above(level, ModificationLevel::kDocumentInformation);
        std::string signedVersion = "no --allow-later-revisions level accepts such a change: what is shown is not "
                                    "what was signed; korvane pdf revision ";
        signedVersion += file;
        signedVersion += " --signed-by " + std::to_string(check->number);
        signedVersion += " -o signed-version.pdf writes what was signed, to open beside it; or have the document "
                         "signed again as it is now";
        throw Failure(FailureKind::kNotVerified, file, verdict,
                      acceptable ? std::string("they reach the level \"") + pdf::LevelName(level) +
                                       "\": --allow-later-revisions=" + pdf::LevelName(level) + " accepts them"
                                 : signedVersion);
    }
    default: break;
    }
    verdict = AcceptedText(v.changed, v.level.value_or(ModificationLevel::kNone));
    if (v.outcome == PdfOutcome::kCertificateFailed) {
        verdict += "; a certificate check failed";
        throw *CertificateFailure(*check, file);
    }
}

// The verdict on the file; throws the Failure it stands for, or what kept
// the file from being read (`refused`: the document asks for more than a
// budget allows).
void CheckDocument(const CommonOptions &common, const ValidationContext &context, const std::string &file,
                   PdfVerdict &v, std::string &verdict, bool &refused) {
    RequireReadable(file);
    try {
        pdf::Document document(file, {context.maxInflated, context.maxObjects, context.maxValues});
        std::optional<Progress> shown;
        v = validation::ValidatePdf(document, context,
                                    [&](const std::string &field, std::uint64_t bytes, bool done) {
                                        if (done) shown.reset();
                                        else shown.emplace(common.output, "verifying " + field, bytes);
                                    });
        if (v.stopped) std::rethrow_exception(v.stopped);
        Decide(v, file, verdict);
    } catch (const pdf::PdfError &e) {
        refused = e.kind() == pdf::PdfError::Kind::kRefused;
        throw PdfFailure(FailureKind::kUnreadable, file, e);
    } catch (const validation::ValidationError &e) {
        FailFromResult(e.subject().c_str(), e.result(), e.what(), file, FailureKind::kUnreadable);
    }
}

}  // namespace

ValidationContext PdfVerifyContext(const PdfVerifyOptions &options, std::uint32_t chunk) {
    ValidationContext context = ValidationContextFor(options.trust);
    context.rejectSha1 = options.rejectSha1;
    context.allowedLater = pdf::LevelNamed(options.allowLaterRevisions).value_or(ModificationLevel::kSignatures);
    context.chunk = chunk;
    context.maxInflated = options.maxInflatedMiB << 20;
    context.maxObjects = options.maxObjects;
    context.maxValues = options.maxValues;
    return context;
}

void PdfVerify(const CommonOptions &common, const PdfVerifyOptions &options, const ValidationContext &context,
               const std::string &file, Fields &out) {
    PdfVerdict v;
    std::string verdict = "not checked";
    std::optional<Failure> failure;
    bool refused = false;
    try {
        CheckDocument(common, context, file, v, verdict, refused);
    } catch (const Failure &f) {
        failure = f;
    }
    // Refused part way (the later revisions ask for more than a budget
    // allows): what was found until then is no answer.
    if (refused) v = PdfVerdict();
    // The same keys whatever the verdict; the lists last, so that in text
    // each item stands in a paragraph of its own. Whether the signatures are
    // intact, whether anything follows the last one
    // (changed_after_last_signature), and whether their certificates passed,
    // apart; what was not checked is null: the document's counts when it was
    // not read, the signatures' verdicts when it has none.
    bool intact = !v.signatures.empty(), certificatesPassed = !v.signatures.empty(), anyChecked = false;
    for (const SignatureVerdict &check : v.signatures) {
        intact = intact && check.intact;
        certificatesPassed = certificatesPassed && check.intact && check.CertificatesPassed();
        anyChecked = anyChecked || check.intact;  // only an intact signature's certificate is checked
    }
    const bool read = v.revisions > 0, signed_ = !v.signatures.empty();
    out.AddName("file", file).Add("verdict", verdict);
    if (signed_) out.AddBool("signatures_intact", intact);
    else out.AddNull("signatures_intact", "not checked");
    if (anyChecked) out.AddBool("certificates_passed", certificatesPassed);
    else out.AddNull("certificates_passed", "not checked");
    if (read) out.AddNumber("revisions", static_cast<long long>(v.revisions));
    else out.AddNull("revisions", "not checked");
    if (signed_) out.AddNumber("signed_revision", static_cast<long long>(v.signedRevision));
    else out.AddNull("signed_revision", "none");
    if (signed_) out.AddBool("changed_after_last_signature", v.changed);
    else out.AddNull("changed_after_last_signature", "not checked");
    if (read) {
        out.AddNumber("later_revisions", static_cast<long long>(v.laterRevisions));
        out.AddNumber("bytes_after_signing", v.bytesAfter);
    } else {
        out.AddNull("later_revisions", "not checked").AddNull("bytes_after_signing", "not checked");
    }
    if (v.level) out.Add("modification_level", pdf::LevelName(*v.level));
    else out.AddNull("modification_level", "not checked");
    out.Add("allowed_level", options.allowLaterRevisions.empty() ? "signatures" : options.allowLaterRevisions);
    // The document's own changes, each once; each signature refers to them.
    DocumentChanges document;
    if (v.judged) document = DocumentChangesOf(v.signatures);
    std::vector<Fields> signatures;
    for (const SignatureVerdict &check : v.signatures) {
        Fields n = check.documentTimestamp ? DocumentTimestampFields(check, v.revisions)
                                           : SignatureFields(check, v.revisions);
        if (v.judged && !check.later) {
            n.AddNull("modification_level", "not checked");
            Fields &after = n.AddObject("changes_after");
            after.AddNull("from_revision", "not checked").AddNull("count", "not checked");
            n.AddList("changes_judged_otherwise", {});
        } else if (v.judged) {
            n.Add("modification_level", pdf::LevelName(check.later->level));
            AddChangesAfter(n, check, document);
        }
        signatures.push_back(std::move(n));
    }
    out.AddList("changes", std::move(document.list));
    out.AddList("signatures", std::move(signatures));
    // Not read as a PDF, or refused part way: the keys hold nothing that
    // text need show beside the failure.
    if (v.revisions == 0 || refused) out.MarkUnanswered();
    if (failure) throw *failure;
}

}  // namespace korvane::cli
