// The verdict on a signed PDF in one call: see pdf_validation.h.
#include "pdf_validation.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "der.h"
#include "oids.h"
#include "owned_handle.h"
#include "platform_hash.h"
#include "signer_validation.h"
#include "timestamps.h"
#include "validation_update.h"

namespace korvane::validation {
namespace {

using pdf::ModificationLevel;

void FreeCertificate(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }
using Certificate = Owned<PCCERT_CONTEXT, &FreeCertificate>;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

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
    profiles::PlatformHash hash(CALG_SHA1);
    if (!ReadRanges(file, r, [&hash](const char *data, std::size_t size) { return hash.Update(data, size); }))
        return std::nullopt;
    return hash.Value();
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

// The document's /DSS as the checks take it.
EmbeddedValidationData EmbeddedData(pdf::Document &document, std::uint64_t maxInflated) {
    pdf::ValidationBytes dss = pdf::ReadValidationBytes(document, maxInflated);
    EmbeddedValidationData data{std::move(dss.certificates), std::move(dss.crls), std::move(dss.ocsps)};
    data.writtenBefore = dss.writtenBefore;
    return data;
}

// An export that cannot open the file is asked again over about a second:
// another program (a second verification, say) may hold it for a moment.
ResultCode RetryOnOpenFailure(const std::function<ResultCode()> &call) {
    ResultCode rc = call();
    for (const int wait : {20, 50, 100, 200, 300, 330}) {
        if (rc != 1) return rc;  // 1: the verification exports' failed open
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        rc = call();
    }
    return rc;
}

Der Encoded(PCCERT_CONTEXT certificate) {
    return certificate ? Der(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded)
                       : Der();
}

// Bytes after the last revision (not part of any) keep a signature of it
// from covering the whole document.
Coverage CoverageOf(const pdf::SignatureField &field, std::size_t revisions, bool trailingBytes) {
    if (field.revision == 0) return Coverage::kNoRevision;
    if (field.revision == revisions && !trailingBytes) return Coverage::kWholeDocument;
    return Coverage::kRevision;
}

const char *ExportFor(const pdf::SignatureField &field) {
    return field.subFilter == "/adbe.pkcs7.sha1" ? "VerifySignMessage_Hash" : "VerifySignMessage_ALL";
}

ResultCode VerifyRanges(const ValidationContext &context, const std::string &file, const pdf::SignatureField &field,
                        Certificate &signer, char *errorText, const ProgressCallback &progress) {
    const pdf::ByteRange &r = field.byteRange;
    struct Shown {
        const ProgressCallback &progress;
        const std::string &name;
        ~Shown() {
            if (progress) progress(name, 0, true);
        }
    } shown{progress, field.name};
    if (progress) progress(field.name, static_cast<std::uint64_t>(r.range1Length + r.range2Length), false);
    const auto a = static_cast<LONG>(r.range1Start), b = static_cast<LONG>(r.range1Length),
               c = static_cast<LONG>(r.range2Start), d = static_cast<LONG>(r.range2Length);
    if (field.subFilter != "/adbe.pkcs7.sha1")
        return RetryOnOpenFailure([&] {
            return VerifySignMessage_ALL(file.c_str(), a, b, c, d, static_cast<LONG>(context.chunk), &signer.handle,
                                         errorText);
        });
    const std::optional<std::vector<BYTE>> digest = RangesDigest(file, r);
    if (!digest) return 1;
    return RetryOnOpenFailure([&] {
        return VerifySignMessage_Hash(digest->data(), static_cast<DWORD>(digest->size()), file.c_str(), a, b, c, d,
                                      &signer.handle, errorText);
    });
}

// A document timestamp (/ETSI.RFC3161): intact when its token's imprint is
// the digest of its ranges and its signature verifies; its authority's
// certificate checked at the token's time, the timeStamping purpose in place
// of a signer's.
SignatureVerdict CheckDocumentTimestamp(const ValidationContext &context, const pdf::SignatureField &field,
                                        const longterm::TimestampVerdict &verdict,
                                        const EmbeddedValidationData &embedded) {
    SignatureVerdict check;
    check.documentTimestamp = true;
    if (!field.uncheckable.empty()) check.problem = field.uncheckable;
    else if (!field.problem.empty()) check.problem = field.problem;
    else if (field.revision == 0) check.problem = "its signed bytes end where no revision ends";
    else if (!verdict.imprintMatches) check.problem = "its token's imprint is not the digest of its byte range";
    else if (!verdict.signatureVerifies) check.problem = "its token's signature does not verify";
    check.intact = check.problem.empty();
    if (check.intact) check.timestampTime = verdict.time;
    check.timestampValid = verdict.valid;
    Certificate authority;
    for (const Der &der : verdict.certificates) {
        Certificate candidate;
        candidate.handle = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
        if (!candidate.handle) continue;
        char name[512] = "";
        CertGetNameStringA(candidate.handle, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
        if (verdict.authority == name) std::swap(authority.handle, candidate.handle);
        if (authority.handle) break;
    }
    check.signer = Encoded(authority.handle);
    if (check.intact && authority.handle) {
        // The authority's certificate is checked at the token's own time.
        CertificateChecks checks = ValidateSigner(authority.handle, MessageOf(field), context.ForTimestampAuthority(),
                                                  std::nullopt, &embedded, static_cast<std::time_t>(verdict.time));
        checks.timeSource = TimeSource::kDocumentTimestamp;
        checks.timestamp = {verdict.valid ? Verdict::Passed : Verdict::Failed, verdict.detail};
        if (!verdict.imprintMatches) checks.timestampProblem = TimestampProblem::kNotOverRevision;
        // A timestamp authority's must name timeStamping.
        checks.extendedKeyUsage = HasExtendedKeyUsage(authority.handle, profiles::oids::kTimeStamping)
                                      ? Check{Verdict::Passed, "timeStamping"}
                                      : Check{Verdict::Failed, "the extended key usage does not name timeStamping"};
        check.checks = std::move(checks);
    }
    return check;
}

SignatureVerdict CheckSignature(const ValidationContext &context, const std::string &file,
                                const pdf::SignatureField &field, const EmbeddedValidationData &embedded,
                                std::optional<std::time_t> documentTimestamp, bool validationDataTimestamped,
                                const ProgressCallback &progress) {
    SignatureVerdict check;
    const pdf::ByteRange &r = field.byteRange;
    ResultCode rc = -1;
    Certificate signer;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    const bool fits = r.SignedEnd() <= 0x7FFFFFFF;
    const bool checkable = field.uncheckable.empty() && field.windowMatches && field.revision != 0;
    if (fits && checkable) {
        check.exportName = ExportFor(field);
        rc = VerifyRanges(context, file, field, signer, errorText, progress);
        if (rc == 1) throw ValidationError(check.exportName, rc, errorText);  // the file could not be opened
    }
    check.result = rc;
    if (!field.uncheckable.empty()) check.problem = field.uncheckable;
    else if (!field.problem.empty()) check.problem = field.problem;
    else if (!fits) check.problem = "the byte range lies beyond 2 GiB";
    else if (rc == KORVANE_PLATFORM_EXCEPTION) check.problem = std::string("the platform raised an exception: ") + errorText;
    // What the signature is made of, for an intact one; a signing-certificate
    // attribute that names another certificate breaks it.
    const std::optional<std::int64_t> claimed = pdf::ParsePdfDate(field.signingTime);
    if (rc == KORVANE_OK && check.problem.empty() && signer.handle) {
        check.profile = ReadSignatureProfile(std::vector<unsigned char>(field.contents.begin(), field.contents.end()),
                                             signer.handle);
        if (check.profile && check.profile->signingCertificate == SignatureProfile::Binding::kOther) {
            check.problem = "its signing-certificate attribute names another certificate than the one that verified";
        } else if (check.profile && context.rejectSha1 &&
                   WeakDigest(*check.profile, claimed ? claimed : check.profile->signingTime)) {
            check.problem = "it is a SHA-1 signature made after 2016";
            check.sha1Rejected = true;
        }
    }
    check.intact = rc == KORVANE_OK && check.problem.empty();
    check.signer = Encoded(signer.handle);
    // Validity at the best signature time, key usage, trust and revocation,
    // for an intact signature only; /M is the signer's claim.
    if (check.intact && signer.handle) {
        const CertificateChecks checks =
            ValidateSigner(signer.handle, MessageOf(field), context,
                           claimed ? std::optional<std::time_t>(*claimed) : std::nullopt, &embedded, documentTimestamp);
        // The level the signature reaches in this document.
        if (check.profile && check.profile->signingCertificate == SignatureProfile::Binding::kMatches &&
            field.subFilter == "/ETSI.CAdES.detached") {
            const bool t = checks.timestamp.verdict == Verdict::Passed, lt = t && checks.validationDataEmbedded;
            check.level = lt && validationDataTimestamped ? "PAdES B-LTA"
                          : lt                             ? "PAdES B-LT"
                          : t                              ? "PAdES B-T"
                                                           : "PAdES B-B";
        }
        check.checks = checks;
    }
    return check;
}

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

// Each intact signature's later revisions, judged against the revision it
// signs, in one pass over them.
void JudgeLaterRevisions(pdf::Document &document, const ValidationContext &context, PdfVerdict &verdict) {
    std::vector<const pdf::SignatureField *> intact;
    for (const SignatureVerdict &check : verdict.signatures)
        if (check.intact) intact.push_back(&check.field);
    std::vector<pdf::LaterChanges> later = document.ChangesAfterEach(intact);
    std::size_t judged = 0;
    for (SignatureVerdict &check : verdict.signatures) {
        check.allowed = Allowed(context.allowedLater, check.field);
        if (!check.intact) continue;
        check.later = std::move(later[judged++]);
        if (!verdict.level || Above(check.later->level, *verdict.level)) verdict.level = check.later->level;
    }
    verdict.judged = true;
}

// The first reason the document does not verify, once every signature is
// checked and judged.
void DecideOutcome(PdfVerdict &verdict) {
    auto name = [&verdict](PdfOutcome outcome, std::size_t index) {
        verdict.outcome = outcome;
        verdict.culprit = index;
    };
    const std::vector<SignatureVerdict> &all = verdict.signatures;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].intact && all[i].problem.find("cannot be checked") != std::string::npos)
            return name(PdfOutcome::kUncheckable, i);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].intact) return name(PdfOutcome::kNotVerified, i);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const pdf::LaterChanges &later = *all[i].later;
        if (!later.lockedFieldsChanged.empty()) {
            verdict.lockedField = later.lockedFieldsChanged.front();
            return name(PdfOutcome::kLockedFieldChanged, i);
        }
        if (!Above(later.level, all[i].allowed)) continue;
        verdict.worstChange = WorstChange(later, all[i].allowed);
        verdict.beyondCertification =
            all[i].field.docMdp && Above(later.level, pdf::LevelOfDocMdp(*all[i].field.docMdp));
        return name(PdfOutcome::kBeyondAllowed, i);
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!all[i].CertificatesPassed()) return name(PdfOutcome::kCertificateFailed, i);
    name(PdfOutcome::kAccepted, 0);
}

void Validate(pdf::Document &document, const ValidationContext &context, const ProgressCallback &progress,
              PdfVerdict &verdict) {
    const std::string &file = document.path();
    verdict.revisions = document.revisions().size();
    const bool trailingBytes = document.size() > document.revisions().back().end;
    std::int64_t signedEnd = 0;
    std::size_t lastRevision = 0;
    const std::vector<pdf::SignatureField> fields = document.SignatureFields();
    const EmbeddedValidationData embedded = EmbeddedData(document, context.maxInflated);
    // Document timestamps first: the earliest valid one that follows a
    // signature gives the time its certificate is checked at.
    const std::vector<Der> timeAnchors = context.TimestampAnchors();
    struct Stamp {
        std::size_t revision = 0;
        std::int64_t signedEnd = 0;
        longterm::TimestampVerdict verdict;
    };
    std::vector<std::optional<Stamp>> stamps;
    for (const pdf::SignatureField &field : fields) {
        stamps.emplace_back();
        if (!field.isSigned || field.copy || field.subFilter != "/ETSI.RFC3161") continue;
        Stamp stamp;
        stamp.revision = field.revision;
        stamp.signedEnd = field.byteRange.SignedEnd();
        if (const std::optional<std::vector<std::uint8_t>> digest = RangesSha256(file, field.byteRange))
            stamp.verdict = longterm::CheckTimestampOfDigest(MessageOf(field), *digest, timeAnchors, context.tsaAnchorsNamed);
        stamps.back() = stamp;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const pdf::SignatureField &field = fields[i];
        // A dictionary other fields name too is one signature, told with the first.
        if (!field.isSigned || field.copy) continue;
        SignatureVerdict check;
        if (stamps[i]) {
            check = CheckDocumentTimestamp(context, field, stamps[i]->verdict, embedded);
        } else {
            std::optional<std::time_t> covered;
            // Long-term archival: a valid document timestamp over the
            // signature and over the validation data as it now stands.
            bool archived = false;
            for (const std::optional<Stamp> &stamp : stamps) {
                if (!stamp || !stamp->verdict.valid || stamp->revision <= field.revision || field.revision == 0) continue;
                if (!covered || stamp->verdict.time < *covered) covered = static_cast<std::time_t>(stamp->verdict.time);
                if (stamp->signedEnd >= embedded.writtenBefore) archived = true;
            }
            check = CheckSignature(context, file, field, embedded, covered, archived, progress);
        }
        check.number = verdict.signatures.size() + 1;
        check.field = field;
        check.coverage = CoverageOf(field, verdict.revisions, trailingBytes);
        verdict.signatures.push_back(std::move(check));
        if (field.byteRange.SignedEnd() >= signedEnd) {
            signedEnd = field.byteRange.SignedEnd();
            lastRevision = field.revision;
        }
    }
    if (verdict.signatures.empty()) {
        verdict.outcome = PdfOutcome::kNoSignature;
        return;
    }
    verdict.signedRevision = lastRevision;
    verdict.bytesAfter = document.size() - signedEnd;
    verdict.changed = verdict.bytesAfter > 0;
    if (lastRevision) verdict.laterRevisions = verdict.revisions - lastRevision;
    if (const std::vector<std::string> disagree = document.ReaderDisagreements(); !disagree.empty()) {
        verdict.disagreement = disagree.front();
        verdict.outcome = PdfOutcome::kReadersDisagree;
        return;
    }
    JudgeLaterRevisions(document, context, verdict);
    DecideOutcome(verdict);
}

}  // namespace

std::vector<unsigned char> MessageOf(const pdf::SignatureField &field) {
    std::vector<unsigned char> message(field.contents.begin(), field.contents.end());
    if (std::optional<std::size_t> size = profiles::der::MessageLength(message)) message.resize(*size);
    return message;
}

ModificationLevel Allowed(ModificationLevel allowed, const pdf::SignatureField &field) {
    if (!field.docMdp) return allowed;
    const ModificationLevel certified = pdf::LevelOfDocMdp(*field.docMdp);
    return Above(allowed, certified) ? certified : allowed;
}

bool Above(ModificationLevel a, ModificationLevel b) { return static_cast<int>(a) > static_cast<int>(b); }

PdfVerdict ValidatePdf(pdf::Document &document, const ValidationContext &context, const ProgressCallback &progress) {
    PdfVerdict verdict;
    try {
        Validate(document, context, progress, verdict);
    } catch (...) {
        verdict.stopped = std::current_exception();
    }
    return verdict;
}

}  // namespace korvane::validation
