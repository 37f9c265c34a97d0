#include <cstddef>
#include <fstream>
#include <functional>
#include <vector>

#include "certificate_text.h"
#include "commands.h"
#include "input_file.h"
#include "longterm_checks.h"
#include "os.h"
#include "pdf/pdf_commands.h"
#include "pdf/pdf_date_text.h"
#include "pdf/pdf_failure.h"
#include "pdf_document.h"
#include "progress.h"
#include "signature_profile.h"
#include "signed_file.h"
#include "validation_update.h"

namespace korvane::cli {
namespace {

using pdf::ModificationLevel;

// Bytes after the last revision (not part of any) keep a signature of it
// from covering the whole document.
std::string Coverage(const pdf::SignatureField &field, std::size_t revisions, bool trailingBytes) {
    if (field.revision == 0) return "no revision: the signed bytes end where no revision ends";
    if (field.revision == revisions && !trailingBytes) return "the whole document";
    return "revision " + std::to_string(field.revision) + " of " + std::to_string(revisions);
}

// A text the signature may lack: null (text "none") when it does.
void OptionalText(Fields &fields, const std::string &key, const std::string &text) {
    if (text.empty()) fields.AddNull(key);
    else fields.Add(key, text);
}

void ReleaseProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
using Provider = Owned<HCRYPTPROV, &ReleaseProvider>;
using Hash = Owned<HCRYPTHASH, &CryptDestroyHash>;

// Feeds the bytes of the two ranges to `take` in chunks; false when the
// file cannot be read or `take` refuses a chunk.
bool ReadRanges(const std::string &file, const pdf::ByteRange &r,
                const std::function<bool(const char *data, std::size_t size)> &take) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    for (auto [start, length] : {std::pair{r.range1Start, r.range1Length}, std::pair{r.range2Start, r.range2Length}}) {
        in.seekg(start);
        for (std::int64_t left = length; left > 0;) {
            in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, chunk.size())));
            const auto got = in.gcount();
            if (got <= 0 || !take(chunk.data(), static_cast<std::size_t>(got))) return false;
            left -= got;
        }
    }
    return true;
}

// The SHA-1 digest of the two ranges, which an adbe.pkcs7.sha1 signature
// signs in place of the ranges themselves; null when the file cannot be read.
std::optional<std::vector<BYTE>> RangesDigest(const std::string &file, const pdf::ByteRange &r) {
    Provider provider;
    Hash hash;
    if (!CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(provider.handle, CALG_SHA1, 0, 0, &hash.handle))
        return std::nullopt;
    const bool read = ReadRanges(file, r, [&hash](const char *data, std::size_t size) {
        return CryptHashData(hash.handle, reinterpret_cast<const BYTE *>(data), static_cast<DWORD>(size), 0) != FALSE;
    });
    std::vector<BYTE> digest(20);
    DWORD size = static_cast<DWORD>(digest.size());
    if (!read || !CryptGetHashParam(hash.handle, HP_HASHVAL, digest.data(), &size, 0)) return std::nullopt;
    digest.resize(size);
    return digest;
}

// The SHA-256 digest of the two ranges, which a document timestamp's token
// stands on; null when the file cannot be read.
std::optional<std::vector<std::uint8_t>> RangesSha256(const std::string &file, const pdf::ByteRange &r) {
    longterm::Sha256 hash;
    if (!ReadRanges(file, r, [&hash](const char *data, std::size_t size) {
            hash.Update(data, size);
            return true;
        }))
        return std::nullopt;
    return hash.Finish();
}

// The signed message or token of a field, without the window's padding.
std::vector<unsigned char> MessageOf(const pdf::SignatureField &field) {
    std::vector<unsigned char> message(field.contents.begin(), field.contents.end());
    if (std::optional<std::size_t> size = MessageLength(message)) message.resize(*size);
    return message;
}

// The document's /DSS as the checks take it.
EmbeddedValidationData EmbeddedData(pdf::Document &document, std::uint64_t maxInflatedMiB) {
    pdf::ValidationData dss = pdf::ReadValidationData(document, maxInflatedMiB << 20);
    EmbeddedValidationData data;
    for (const auto &[from, to] : {std::pair{&dss.certificates, &data.certificates}, std::pair{&dss.crls, &data.crls},
                                   std::pair{&dss.ocsps, &data.ocsps}})
        for (std::string &der : *from) {
            to->emplace_back(der.begin(), der.end());
            std::string().swap(der);  // each held once at a time
        }
    return data;
}

// A document timestamp's verdict: its time when valid, and the revision it covers.
struct DocumentTimestamp {
    std::size_t revision = 0;
    longterm::TimestampVerdict verdict;
};

// One signature's check; every key is present whatever the outcome.
struct SignatureCheck {
    std::string label;  // "signature 1 (Signature1)"
    bool intact = false;
    std::string problem;
    bool onlyLooksSigned = false;  // no signer's signature stands behind what it shows
    std::optional<Failure> certificateFailure;
    pdf::LaterChanges later;
    bool judged = false;
    Fields fields;
};

const char *ExportFor(const pdf::SignatureField &field) {
    return field.subFilter == "/adbe.pkcs7.sha1" ? "VerifySignMessage_Hash" : "VerifySignMessage_ALL";
}

ResultCode VerifyRanges(const CommonOptions &common, const std::string &file, const pdf::SignatureField &field,
                        SignerCert &signer, char *errorText) {
    const pdf::ByteRange &r = field.byteRange;
    Progress progress(common.output, "verifying " + field.name,
                      static_cast<std::uint64_t>(r.range1Length + r.range2Length));
    const auto a = static_cast<LONG>(r.range1Start), b = static_cast<LONG>(r.range1Length),
               c = static_cast<LONG>(r.range2Start), d = static_cast<LONG>(r.range2Length);
    if (field.subFilter != "/adbe.pkcs7.sha1")
        return RetryWhileInUse("VerifySignMessage_ALL", file, [&] {
            return VerifySignMessage_ALL(file.c_str(), a, b, c, d, static_cast<LONG>(common.chunk), &signer.handle,
                                         errorText);
        });
    const std::optional<std::vector<BYTE>> digest = RangesDigest(file, r);
    if (!digest) return 1;
    return RetryWhileInUse("VerifySignMessage_Hash", file, [&] {
        return VerifySignMessage_Hash(digest->data(), static_cast<DWORD>(digest->size()), file.c_str(), a, b, c, d,
                                      &signer.handle, errorText);
    });
}

// Whether the certificate's extended key usage names timeStamping, which a
// timestamp authority's must.
bool ForTimestamps(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) return false;
    std::vector<std::max_align_t> room(size / sizeof(std::max_align_t) + 1);
    auto *usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(room.data());
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::string(usage->rgpszUsageIdentifier[i]) == "1.3.6.1.5.5.7.3.8") return true;
    return false;
}

// A document timestamp (/ETSI.RFC3161): intact when its token's imprint is
// the digest of its ranges and its signature verifies; its authority's certificate checked at the
// token's time, the timeStamping purpose in place of a signer's.
SignatureCheck CheckDocumentTimestamp(const PdfVerifyOptions &options, const std::string &file,
                                      const pdf::SignatureField &field, std::size_t number, std::size_t revisions,
                                      bool trailingBytes, const DocumentTimestamp &stamp,
                                      const EmbeddedValidationData &embedded) {
    SignatureCheck check;
    check.label = "document timestamp " + std::to_string(number) + " (" + field.name + ")";
    check.onlyLooksSigned = field.onlyLooksSigned;
    const longterm::TimestampVerdict &verdict = stamp.verdict;
    if (!field.uncheckable.empty()) check.problem = field.uncheckable;
    else if (!field.problem.empty()) check.problem = field.problem;
    else if (field.revision == 0) check.problem = "its signed bytes end where no revision ends";
    else if (!verdict.imprintMatches) check.problem = "its token's imprint is not the digest of its byte range";
    else if (!verdict.signatureVerifies) check.problem = "its token's signature does not verify";
    check.intact = check.problem.empty();
    Fields &n = check.fields;
    n.AddNumber("signature", static_cast<long long>(number)).Add("field", field.name);
    n.AddBool("intact", check.intact);
    n.AddNull("result", "not checked").Add("meaning", "a document timestamp is checked through its token");
    OptionalText(n, "problem", check.problem);
    n.Add("covers", Coverage(field, revisions, trailingBytes)).AddNumber("revision", static_cast<long long>(field.revision));
    const pdf::ByteRange &r = field.byteRange;
    n.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
    if (check.intact) n.AddTime("signing_time", UtcText(verdict.time));
    else n.AddNull("signing_time");
    n.AddNull("reason").AddNull("location").AddNull("contact").AddNull("name");
    OptionalText(n, "sub_filter", field.subFilter);
    n.AddNull("certification");
    n.AddNull("digest_algorithm", "not checked").Add("profile", "document timestamp (RFC 3161)");
    n.AddNull("signed_attributes", "not checked").AddNull("signing_certificate", "not checked");
    n.AddNull("weak_digest", "not checked");
    SignerCert authority;
    for (const Der &der : verdict.certificates) {
        SignerCert candidate;
        candidate.handle = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()));
        if (!candidate.handle) continue;
        char name[512] = "";
        CertGetNameStringA(candidate.handle, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
        if (verdict.authority == name) std::swap(authority.handle, candidate.handle);
        if (authority.handle) break;
    }
    if (authority.handle) AddSigner(authority.handle, n);
    else n.AddNull("signer");
    if (check.intact && authority.handle) {
        TrustChoice choice = options.trust;
        choice.files.insert(choice.files.end(), options.trust.tsaAnchors.begin(), options.trust.tsaAnchors.end());
        // The authority's certificate is checked at the token's own time.
        CertificateChecks checks = CheckSigner(authority.handle, MessageOf(field), choice, std::nullopt, &embedded,
                                               static_cast<std::time_t>(verdict.time));
        checks.timeSource = "document timestamp";
        checks.timestamp = {verdict.valid ? Verdict::Passed : Verdict::Failed, verdict.detail};
        if (!verdict.imprintMatches) checks.timestampHint = "the token is not over this revision's bytes";
        checks.extendedKeyUsage = ForTimestamps(authority.handle)
                                      ? Check{Verdict::Passed, "timeStamping"}
                                      : Check{Verdict::Failed, "the extended key usage does not name timeStamping"};
        if (checks.trust.verdict == Verdict::Skipped) n.AddNull("trusted", "not checked");
        else n.AddBool("trusted", checks.trust.verdict == Verdict::Passed && verdict.valid);
        AddCheckFields(n, checks);
        if (std::optional<Failure> failure = CheckFailure(checks))
            check.certificateFailure = Failure(FailureKind::kUntrusted, file,
                                               check.label + " is intact, but its authority did not pass: " +
                                                   failure->why(),
                                               failure->hint());
    } else {
        n.AddNull("trusted", "not checked").AddNull("certificate_checks", "not checked");
    }
    n.AddNull("level", "a document timestamp");
    return check;
}

SignatureCheck CheckSignature(const CommonOptions &common, const PdfVerifyOptions &options, const std::string &file,
                              const pdf::SignatureField &field, std::size_t number, std::size_t revisions,
                              bool trailingBytes, const EmbeddedValidationData &embedded,
                              std::optional<std::time_t> documentTimestamp) {
    SignatureCheck check;
    check.label = "signature " + std::to_string(number) + " (" + field.name + ")";
    check.onlyLooksSigned = field.onlyLooksSigned;
    const pdf::ByteRange &r = field.byteRange;
    ResultCode rc = -1;
    SignerCert signer;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    const bool fits = r.SignedEnd() <= 0x7FFFFFFF;
    const bool checkable = field.uncheckable.empty() && field.windowMatches && field.revision != 0;
    if (fits && checkable) {
        rc = VerifyRanges(common, file, field, signer, errorText);
        if (IsOpenFailure(ExportFor(field), rc)) FailFromResult(ExportFor(field), rc, errorText, file, FailureKind::kUnreadable);
    }
    if (!field.uncheckable.empty()) check.problem = field.uncheckable;
    else if (!field.problem.empty()) check.problem = field.problem;
    else if (!fits) check.problem = "the byte range lies beyond 2 GiB";
    else if (rc == KORVANE_PLATFORM_EXCEPTION) check.problem = std::string("the platform raised an exception: ") + errorText;
    // What the signature is made of, for an intact one; a signing-certificate
    // attribute that names another certificate breaks it.
    std::optional<SignatureProfile> profile;
    const std::optional<std::int64_t> claimed = pdf::ParsePdfDate(field.signingTime);
    if (rc == KORVANE_OK && check.problem.empty() && signer.handle) {
        profile = ReadSignatureProfile(std::vector<unsigned char>(field.contents.begin(), field.contents.end()),
                                       signer.handle);
        if (profile && profile->signingCertificate == SignatureProfile::Binding::kOther)
            check.problem = "its signing-certificate attribute names another certificate than the one that verified";
        else if (profile && options.rejectSha1 && WeakDigest(*profile, claimed ? claimed : profile->signingTime))
            check.problem = "it is a SHA-1 signature made after 2016 (--reject-sha1)";
    }
    check.intact = rc == KORVANE_OK && check.problem.empty();
    Fields &n = check.fields;
    n.AddNumber("signature", static_cast<long long>(number)).Add("field", field.name);
    n.AddBool("intact", check.intact);
    n.AddResult(rc, fits && checkable ? ResultMeaning(ExportFor(field), rc) : "not checked");
    OptionalText(n, "problem", check.problem);
    n.Add("covers", Coverage(field, revisions, trailingBytes)).AddNumber("revision", static_cast<long long>(field.revision));
    n.AddNumbers("byte_range", {r.range1Start, r.range1Length, r.range2Start, r.range2Length});
    AddPdfDate(n, "signing_time", field.signingTime);
    OptionalText(n, "reason", field.reason);
    OptionalText(n, "location", field.location);
    OptionalText(n, "contact", field.contactInfo);
    OptionalText(n, "name", field.signerName);
    OptionalText(n, "sub_filter", field.subFilter);
    OptionalText(n, "certification", field.docMdp ? "DocMDP /P " + std::to_string(*field.docMdp) : "");
    if (profile) {
        AddProfileFields(n, *profile, field.subFilter, claimed ? claimed : profile->signingTime);
    } else {
        n.AddNull("digest_algorithm", "not checked").AddNull("profile", "not checked");
        n.AddNull("signed_attributes", "not checked").AddNull("signing_certificate", "not checked");
        n.AddNull("weak_digest", "not checked");
    }
    if (signer.handle) AddSigner(signer.handle, n);
    else n.AddNull("signer");
    // Validity at the best signature time, key usage, trust and revocation,
    // for an intact signature only; /M is the signer's claim.
    std::optional<std::string> level;
    if (check.intact && signer.handle) {
        const std::optional<std::int64_t> signedAt = pdf::ParsePdfDate(field.signingTime);
        const CertificateChecks checks =
            CheckSigner(signer.handle, MessageOf(field), options.trust,
                        signedAt ? std::optional<std::time_t>(*signedAt) : std::nullopt, &embedded, documentTimestamp);
        // The level the signature reaches in this document.
        if (profile && profile->signingCertificate == SignatureProfile::Binding::kMatches &&
            field.subFilter == "/ETSI.CAdES.detached") {
            const bool t = checks.timestamp.verdict == Verdict::Passed, lt = t && checks.validationDataEmbedded;
            level = lt && documentTimestamp ? "PAdES B-LTA" : lt ? "PAdES B-LT" : t ? "PAdES B-T" : "PAdES B-B";
        }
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
    if (level) n.Add("level", *level);
    else n.AddNull("level", check.intact ? "not PAdES" : "not checked");
    return check;
}

// The most later revisions may do for this signature: what the user allows,
// bounded by what a certification permits.
ModificationLevel Allowed(ModificationLevel option, const pdf::SignatureField &field) {
    if (!field.docMdp) return option;
    const ModificationLevel certified = pdf::LevelOfDocMdp(*field.docMdp);
    return static_cast<int>(certified) < static_cast<int>(option) ? certified : option;
}

bool Above(ModificationLevel a, ModificationLevel b) { return static_cast<int>(a) > static_cast<int>(b); }

// The change that most goes beyond `allowed`, in words with its revision;
// among equals, one that does not only hold others.
std::string WorstChange(const pdf::LaterChanges &later, ModificationLevel allowed) {
    if (later.trailingBytes > 0) return std::to_string(later.trailingBytes) + " bytes after the last revision";
    std::string worst = "a change";
    int worstRank = -1;
    for (const pdf::RevisionChanges &revision : later.revisions)
        for (const pdf::ObjectChange &change : revision.changes) {
            if (!Above(change.level, allowed) && change.lockedField.empty()) continue;
            const int level = change.lockedField.empty() ? static_cast<int>(change.level) : 5;
            const int rank = level * 2 + (change.HoldsOthers() ? 0 : 1);
            if (rank > worstRank) {
                worstRank = rank;
                worst = change.description + " (revision " + std::to_string(revision.revision) + ")";
            }
        }
    return worst;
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

struct DocumentVerdict {
    std::string verdict = "not checked";
    long long revisions = 0, signedRevision = 0, bytesAfter = 0, laterRevisions = 0;
    bool changed = false;
    std::optional<ModificationLevel> level;
    std::vector<SignatureCheck> checks;
    std::vector<Fields> changes;
};

// Each signature's later revisions, judged against the revision it signs.
void JudgeLaterRevisions(pdf::Document &document, const std::vector<pdf::SignatureField> &fields,
                         ModificationLevel option, DocumentVerdict &d) {
    // Every intact signature's later revisions in one pass over them.
    std::vector<const pdf::SignatureField *> intact;
    std::size_t index = 0;
    for (const pdf::SignatureField &field : fields)
        if (field.isSigned && d.checks[index++].intact) intact.push_back(&field);
    std::vector<pdf::LaterChanges> later = document.ChangesAfterEach(intact);
    std::size_t judged = 0;
    index = 0;
    for (const pdf::SignatureField &field : fields) {
        if (!field.isSigned) continue;
        SignatureCheck &check = d.checks[index++];
        Fields &n = check.fields;
        if (!check.intact) {
            n.AddNull("modification_level", "not checked");
            n.AddList("changes_after", {});
            continue;
        }
        check.later = std::move(later[judged++]);
        check.judged = true;
        const ModificationLevel allowed = Allowed(option, field);
        n.Add("modification_level", pdf::LevelName(check.later.level));
        std::vector<Fields> list;
        for (const pdf::RevisionChanges &revision : check.later.revisions)
            for (const pdf::ObjectChange &change : revision.changes) {
                Fields item;
                item.Add("change", change.description).AddNumber("in_revision", static_cast<long long>(revision.revision));
                item.Add("level", pdf::LevelName(change.level));
                item.AddBool("allowed", !Above(change.level, allowed) && change.lockedField.empty());
                list.push_back(std::move(item));
            }
        if (check.later.trailingBytes > 0) {
            Fields item;
            item.Add("change", std::to_string(check.later.trailingBytes) + " bytes after the last revision");
            item.AddNumber("in_revision", 0).Add("level", "other").AddBool("allowed", false);
            list.push_back(std::move(item));
        }
        // The first signature's list holds every later change: the document's own.
        if (d.changes.empty()) d.changes = list;
        if (!d.level || Above(check.later.level, *d.level)) d.level = check.later.level;
        n.AddList("changes_after", std::move(list));
    }
}

// Throws the Failure that a signature's later revisions stand for, if any.
void RequireAllowedChanges(const SignatureCheck &check, const pdf::SignatureField &field, ModificationLevel option,
                           const std::string &file, DocumentVerdict &d) {
    const pdf::LaterChanges &later = check.later;
    if (!later.lockedFieldsChanged.empty()) {
        d.verdict = "changed after " + check.label + ": the field \"" + later.lockedFieldsChanged.front() +
                    "\", which it locks, changed";
        throw Failure(FailureKind::kNotVerified, file, d.verdict, "a locked field may not change after signing");
    }
    const ModificationLevel allowed = Allowed(option, field);
    if (!Above(later.level, allowed)) return;
    d.verdict = "changed after " + check.label + ": " + WorstChange(later, allowed);
    if (field.docMdp && Above(later.level, pdf::LevelOfDocMdp(*field.docMdp)))
        throw Failure(FailureKind::kNotVerified, file,
                      d.verdict + ", beyond what its certification (DocMDP /P " + std::to_string(*field.docMdp) +
                          ") permits",
                      "no option accepts changes that the certifier did not permit");
    const bool acceptable = !Above(later.level, ModificationLevel::kDocumentInformation);
    throw Failure(FailureKind::kNotVerified, file, d.verdict,
                  acceptable ? std::string("they reach the level \"") + pdf::LevelName(later.level) +
                                   "\": --allow-later-revisions=" + pdf::LevelName(later.level) + " accepts them"
                             : "no level --allow-later-revisions names accepts it (changes_after lists every change)");
}

// The checks of every signature and of what follows each; throws the
// Failure that the document's verdict stands for.
void CheckDocument(const CommonOptions &common, const PdfVerifyOptions &options, const std::string &file,
                   DocumentVerdict &d) {
    RequireReadable(file);
    const ModificationLevel option =
        pdf::LevelNamed(options.allowLaterRevisions).value_or(ModificationLevel::kSignatures);
    try {
        pdf::Document document(file);
        d.revisions = static_cast<long long>(document.revisions().size());
        const bool trailingBytes = document.size() > document.revisions().back().end;
        std::int64_t signedEnd = 0;
        std::size_t lastRevision = 0;
        const std::vector<pdf::SignatureField> fields = document.SignatureFields();
        const EmbeddedValidationData embedded = EmbeddedData(document, options.maxInflatedMiB);
        // Document timestamps first: the earliest valid one that follows a
        // signature gives the time its certificate is checked at.
        const std::vector<Der> timeAnchors = TimestampAnchors(options.trust);
        std::vector<std::optional<DocumentTimestamp>> stamps;
        for (const pdf::SignatureField &field : fields) {
            stamps.emplace_back();
            if (!field.isSigned || field.subFilter != "/ETSI.RFC3161") continue;
            DocumentTimestamp stamp;
            stamp.revision = field.revision;
            if (const std::optional<std::vector<std::uint8_t>> digest = RangesSha256(file, field.byteRange))
                stamp.verdict = longterm::CheckTimestampOfDigest(MessageOf(field), *digest, timeAnchors);
            stamps.back() = stamp;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const pdf::SignatureField &field = fields[i];
            if (!field.isSigned) continue;
            if (stamps[i]) {
                d.checks.push_back(CheckDocumentTimestamp(options, file, field, d.checks.size() + 1,
                                                          document.revisions().size(), trailingBytes, *stamps[i],
                                                          embedded));
            } else {
                std::optional<std::time_t> covered;
                for (const std::optional<DocumentTimestamp> &stamp : stamps)
                    if (stamp && stamp->verdict.valid && stamp->revision > field.revision && field.revision != 0 &&
                        (!covered || stamp->verdict.time < *covered))
                        covered = static_cast<std::time_t>(stamp->verdict.time);
                d.checks.push_back(CheckSignature(common, options, file, field, d.checks.size() + 1,
                                                  document.revisions().size(), trailingBytes, embedded, covered));
            }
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
        if (lastRevision) d.laterRevisions = static_cast<long long>(document.revisions().size() - lastRevision);
        if (const std::vector<std::string> disagree = document.ReaderDisagreements(); !disagree.empty()) {
            d.verdict = "readers would show different content: the cross-reference table and the /XRefStm stream "
                        "give " + disagree.front() + " two different objects";
            throw Failure(FailureKind::kNotVerified, file, d.verdict,
                          "no signature can vouch for what one reader shows and another does not");
        }
        JudgeLaterRevisions(document, fields, option, d);
        for (const SignatureCheck &check : d.checks)
            if (!check.intact && check.problem.find("cannot be checked") != std::string::npos) {
                d.verdict = check.label + ": " + check.problem;
                throw Failure(FailureKind::kUnreadable, file, d.verdict,
                              "its signer wrote it where no byte range can leave out its /Contents; only a dictionary "
                              "written as an object of its own can be checked");
            }
        for (const SignatureCheck &check : d.checks)
            if (!check.intact) {
                d.verdict = "a signature does not verify";
                throw Failure(FailureKind::kNotVerified, file,
                              check.label + " does not verify" + (check.problem.empty() ? "" : ": " + check.problem),
                              check.onlyLooksSigned
                                  ? "its value only looks like a signature: no signer vouches for what its field shows"
                              : check.problem.find("SHA-1") != std::string::npos
                                  ? "have it signed again: korvane pdf sign signs with SHA-256 (PAdES B-B)"
                                  : "the signed bytes changed after signing, or the signature is not of them");
            }
        std::size_t index = 0;
        for (const pdf::SignatureField &field : fields)
            if (field.isSigned) RequireAllowedChanges(d.checks[index++], field, option, file, d);
        d.verdict = AcceptedText(d.changed, d.level.value_or(ModificationLevel::kNone));
        for (const SignatureCheck &check : d.checks)
            if (check.certificateFailure) {
                d.verdict += "; a certificate check failed";
                throw *check.certificateFailure;
            }
    } catch (const pdf::PdfError &e) {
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
        failure = f;
    }
    // The same keys whatever the verdict; the lists last, so that in text
    // each item stands in a paragraph of its own.
    // Whether the signatures are intact, whether anything follows the last
    // (changed_after_signing), and whether their certificates passed, apart.
    bool intact = !d.checks.empty(), certificatesPassed = !d.checks.empty(), anyChecked = false;
    for (const SignatureCheck &check : d.checks) {
        intact = intact && check.intact;
        certificatesPassed = certificatesPassed && check.intact && !check.certificateFailure;
        anyChecked = anyChecked || check.intact;  // only an intact signature's certificate is checked
    }
    out.AddName("file", file).Add("verdict", d.verdict).AddBool("signatures_intact", intact);
    if (anyChecked) out.AddBool("certificates_passed", certificatesPassed);
    else out.AddNull("certificates_passed", "not checked");
    out.AddNumber("revisions", d.revisions).AddNumber("signed_revision", d.signedRevision);
    out.AddBool("changed_after_signing", d.changed).AddNumber("later_revisions", d.laterRevisions);
    out.AddNumber("bytes_after_signing", d.bytesAfter);
    if (d.level) out.Add("modification_level", pdf::LevelName(*d.level));
    else out.AddNull("modification_level", "not checked");
    out.Add("allowed_level", options.allowLaterRevisions.empty() ? "signatures" : options.allowLaterRevisions);
    out.AddList("changes", std::move(d.changes));
    std::vector<Fields> signatures;
    for (SignatureCheck &check : d.checks) signatures.push_back(std::move(check.fields));
    out.AddList("signatures", std::move(signatures));
    // Not read as a PDF: the keys hold nothing that text need show beside the failure.
    if (d.revisions == 0) out.MarkUnanswered();
    if (failure) throw *failure;
}

}  // namespace korvane::cli
