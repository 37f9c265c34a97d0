// The checks of a signer whose signature verified: see signer_validation.h.
#include "signer_validation.h"

#include "unsigned_attributes.h"

namespace korvane::validation {

// Turns a signed message, its signer's certificate and a ValidationContext into one
// CertificateChecks. ValidateSigner drives the other functions in an order that matters: it
// gathers revocation sources and issuers, reads the signature timestamp, tests that timestamp's
// authority, picks the time to check at, and only then checks the certificate and its revocation.
// The timestamp's verdict is changed in place on the way, so a stamp failed by its authority can
// no longer set the time. Read failures stored in the context as exception pointers are thrown
// again here, before the data they concern is used.
std::vector<Der> ValidationContext::TimestampAnchors() const {
    if (anchorsFailure) std::rethrow_exception(anchorsFailure);
    std::vector<Der> out = StoreCertificates(tsaAnchors->store());
    for (Der &der : StoreCertificates(anchors->store())) out.push_back(std::move(der));
    return out;
}

ValidationContext ValidationContext::ForTimestampAuthority() const {
    ValidationContext context = *this;
    // Without trust checks the plain copy is enough, and no merged store is built.
    if (!checkTrust) return context;
    // A new store takes both sets of roots, because the copied context still shares `anchors` with
    // the original, which other documents and threads may be using.
    auto both = std::make_shared<TrustAnchors>();
    both->AddStore(anchors->store());
    both->AddStore(tsaAnchors->store());
    context.anchors = std::move(both);
    return context;
}

std::vector<Der> StoreCertificates(HCERTSTORE store) {
    std::vector<Der> out;
    // Each call frees the context passed to it, so the loop has to run to its end: leaving early
    // would mean freeing `at` by hand. The bytes are copied out before the next step for the same
    // reason. A null store gives an empty list.
    for (PCCERT_CONTEXT at = store ? CertEnumCertificatesInStore(store, nullptr) : nullptr; at;
         at = CertEnumCertificatesInStore(store, at))
        out.emplace_back(at->pbCertEncoded, at->pbCertEncoded + at->cbCertEncoded);
    return out;
}

std::vector<Der> MessageCertificates(const std::vector<unsigned char> &message) {
    std::vector<Der> out = longterm::CertificatesOf(message);
    // A timestamp token is a signed message itself, so the same reader serves for it. Certificates
    // found in both places are kept twice.
    for (const Der &token : profiles::UnsignedAttributeValues(message, profiles::kSignatureTimeStampOid)) {
        const std::vector<Der> more = longterm::CertificatesOf(token);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::optional<longterm::TimestampVerdict> SignatureTimestamp(const std::vector<unsigned char> &message,
                                                             const std::vector<Der> &anchors,
                                                             const std::string &anchorsNamed) {
    const std::vector<Der> tokens = profiles::UnsignedAttributeValues(message, profiles::kSignatureTimeStampOid);
    if (tokens.empty()) return std::nullopt;
    const std::optional<Der> value = profiles::SignatureValue(message);
    // A token is there but nothing to hold it against. The answer is a verdict with the reason,
    // not nullopt, which callers take to mean that the message has no timestamp.
    if (!value) {
        longterm::TimestampVerdict verdict;
        verdict.detail = "the signature value the timestamp stands on cannot be read";
        return verdict;
    }
    // Later tokens are not tried, even when the first one fails.
    return longterm::CheckTimestamp(tokens.front(), *value, anchors, anchorsNamed);
}

bool AnySource(const longterm::RevocationSources &sources) {
    // Going online counts as a source with no data given. RevocationIssuers relies on this same
    // test, so its list is left empty only when the revocation checks are skipped as well.
    return !sources.embeddedCrls.empty() || !sources.embeddedOcsps.empty() || !sources.crls.empty() ||
           !sources.ocsps.empty() || sources.online;
}

void CheckAuthorityRevocation(const std::vector<Der> &issuers, const longterm::RevocationSources &sources,
                              bool required, longterm::TimestampVerdict &stamp, std::string *answerDetail) {
    // Leaves both the stamp and `answerDetail` untouched.
    if (!AnySource(sources) || stamp.authorityCertificate.empty()) return;
    std::vector<Der> all = issuers;
    // The stamp's own certificates join the issuers, so that a chain which only the stamp carries
    // can still be followed.
    all.insert(all.end(), stamp.certificates.begin(), stamp.certificates.end());
    const longterm::RevocationAnswer answer =
        longterm::CheckChainRevocation(stamp.authorityCertificate, all, stamp.time, sources);
    if (answerDetail) *answerDetail = answer.detail;
    if (answer.status == longterm::RevocationStatus::kRevoked) {
        // Clearing `valid` is what stops TimeOfCheck from using the stamp as proof. The word
        // stored next to it is compared literally in AddTimestampVerdict, so the two spellings
        // must stay the same.
        stamp.valid = false;
        stamp.authorityRevocation = "revoked";
        stamp.detail += "; but its authority's certificate was revoked by then: " + answer.detail;
    } else if (required && answer.status == longterm::RevocationStatus::kUnknown) {
        stamp.valid = false;
        stamp.authorityRevocation = "unknown";
        stamp.detail += "; but its authority's revocation status is unknown, and a known one is required: " + answer.detail;
    } else {
        // An unknown status that is not required also ends here: the stamp stays valid and only
        // its detail tells of it.
        stamp.detail += "; its authority's certificate: " + answer.detail;
    }
}

bool EmbeddedDataSuffices(const Der &certificate, const std::vector<Der> &issuers,
                          const longterm::RevocationSources &sources, std::time_t at) {
    // Starts from empty sources and copies just the embedded lists, so neither the files given nor
    // the network can supply the answer.
    longterm::RevocationSources embedded;
    embedded.embeddedCrls = sources.embeddedCrls;
    embedded.embeddedOcsps = sources.embeddedOcsps;
    embedded.checkedAtNow = sources.checkedAtNow;
    if (embedded.embeddedCrls.empty() && embedded.embeddedOcsps.empty()) return false;
    return longterm::CheckChainRevocation(certificate, issuers, static_cast<std::int64_t>(at), embedded).status ==
           longterm::RevocationStatus::kGood;
}

void CheckRevocationOf(PCCERT_CONTEXT signer, const std::vector<Der> &issuers, std::time_t at,
                       const longterm::RevocationSources &sources, std::optional<std::time_t> proofOfExistence,
                       CertificateChecks &checks) {
    if (!AnySource(sources)) return;  // skipped, as CheckCertificate says
    longterm::RevocationAnswer answer = longterm::CheckChainRevocation(
        Der(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), issuers,
        static_cast<std::int64_t>(at), sources);
    // A key compromised (or revoked for no reason given) before now may have
    // made the signature at any time before: only a proof that the signature
    // existed before the revocation keeps it good.
    const bool compromise = answer.laterReason == "keyCompromise" || answer.laterReason == "cACompromise" ||
                            answer.laterReason == "unspecified";
    // For example, with the check at 1000, a keyCompromise revocation at 2000 and now at 3000: no
    // proof turns good into revoked, a proof at 1500 keeps it good, and a proof at exactly 2000
    // does not, since it must come strictly before. If now were 1800, the revocation would still
    // lie ahead and the answer would stay good.
    if (answer.status == longterm::RevocationStatus::kGood && answer.revokedLaterAt && compromise &&
        *answer.revokedLaterAt <= std::time(nullptr) &&
        (!proofOfExistence || static_cast<std::int64_t>(*proofOfExistence) >= *answer.revokedLaterAt)) {
        // The answer is rewritten before the switch, so this case is reported just like a
        // revocation found at the time checked, with its date and reason.
        answer.status = longterm::RevocationStatus::kRevoked;
        answer.revokedAt = answer.revokedLaterAt;
        answer.reason = answer.laterReason;
        answer.detail = "revoked at " + UtcText(*answer.revokedLaterAt) + " (" + answer.laterReason +
                        "), and nothing proves the signature existed before then: the time checked is not a "
                        "timestamp's; " + answer.detail;
    }
    switch (answer.status) {
    case longterm::RevocationStatus::kGood:
        checks.revocation = {Verdict::Passed, answer.detail};
        checks.revocationStatus = "good";
        break;
    case longterm::RevocationStatus::kRevoked:
        checks.revocation = {Verdict::Failed, answer.detail};
        checks.revocationStatus = "revoked";
        checks.revokedAt = answer.revokedAt;
        checks.revocationReason = answer.reason;
        break;
    case longterm::RevocationStatus::kUnknown:
        // Unknown is not turned into a failure here, even when a known status is required;
        // ValidateSigner records that demand in `revocationRequired`.
        checks.revocation = {Verdict::Unknown, answer.detail};
        checks.revocationStatus = "unknown";
        break;
    }
}

namespace {

// Where revocation data comes from: the context's files and servers, and
// what the document embeds.
longterm::RevocationSources RevocationSourcesOf(const ValidationContext &context,
                                                const EmbeddedValidationData *embedded) {
    longterm::RevocationSources sources;
    if (embedded) {
        sources.embeddedCrls = embedded->crls;
        sources.embeddedOcsps = embedded->ocsps;
    }
    // Thrown even when the document embeds data of its own, since the context's lists would be
    // incomplete.
    if (context.revocationFailure) std::rethrow_exception(context.revocationFailure);
    sources.crls = context.crls;
    sources.ocsps = context.ocsps;
    sources.crlsNamed = context.crlsNamed;
    sources.ocspsNamed = context.ocspsNamed;
    sources.online = context.online;
    sources.limits.timeoutSeconds = context.networkTimeout;
    sources.network = context.network;
    return sources;
}

// Where revocation finds issuers, gathered only when revocation is checked:
// reading a message's certificates decodes every key in them.
std::vector<Der> RevocationIssuers(const std::vector<unsigned char> &message, const ValidationContext &context,
                                   const longterm::RevocationSources &sources, const EmbeddedValidationData *embedded) {
    std::vector<Der> issuers;
    if (!AnySource(sources)) return issuers;
    issuers = MessageCertificates(message);
    // The stores are used without a null test, because a context's three anchor pointers are never
    // null.
    for (HCERTSTORE store : {context.anchors->store(), context.intermediates->store(), context.tsaAnchors->store()})
        for (Der &der : StoreCertificates(store)) issuers.push_back(std::move(der));
    if (embedded) issuers.insert(issuers.end(), embedded->certificates.begin(), embedded->certificates.end());
    return issuers;
}

// When the certificate is checked, and the earliest proof that the signature existed.
struct CheckTime {
    // Kept apart from `at`: the context may move the time checked, but that neither creates nor
    // removes a proof.
    std::optional<std::time_t> proof;
    std::optional<std::time_t> at;  // none: now
    TimeSource source = TimeSource::kNow;
};

// The proof: a valid signature timestamp, else a valid document timestamp
// over it; the signer's own claim never is one. The context may choose the
// claimed time or a given one instead.
CheckTime TimeOfCheck(const std::optional<longterm::TimestampVerdict> &stamp, const ValidationContext &context,
                      std::optional<std::time_t> claimed, std::optional<std::time_t> documentTimestamp) {
    CheckTime time;
    // A valid signature timestamp wins without its time being compared with the document
    // timestamp's.
    if (stamp && stamp->valid) {
        time.proof = static_cast<std::time_t>(stamp->time);
        time.source = TimeSource::kSignatureTimestamp;
    } else if (documentTimestamp) {
        time.proof = documentTimestamp;
        time.source = TimeSource::kDocumentTimestamp;
    }
    time.at = time.proof;
    // With kClaimed but no claim, neither branch applies and the earliest proof stands. With a
    // stamp at 1000 and a claim of 900, `at` becomes 900 while `proof` stays 1000, and
    // CheckRevocationOf weighs a later revocation against that 1000.
    if (context.at == TimeChoice::kClaimed && claimed) {
        time.at = claimed;
        time.source = TimeSource::kClaimed;
    } else if (context.at == TimeChoice::kGiven) {
        time.at = context.givenTime;
        time.source = TimeSource::kGiven;
    }
    return time;
}

// The signature timestamp's verdict, and what failed it. `stampDetail` is
// the timestamp's own detail before its authority's revocation was added.
void AddTimestampVerdict(const longterm::TimestampVerdict &stamp, const std::string &stampDetail,
                         const std::string &authorityDetail, CertificateChecks &checks) {
    checks.timestamp = {!stamp.checked ? Verdict::Skipped : stamp.valid ? Verdict::Passed : Verdict::Failed,
                        stamp.detail};
    // The authority's outcome is tested first, because such a stamp was valid until then and its
    // two flags would not show the cause. Flags that are equal fall through to kNotTrusted, for a
    // valid stamp too, so this field means something only beside a failed `checks.timestamp`.
    checks.timestampProblem = stamp.authorityRevocation == "revoked"   ? TimestampProblem::kAuthorityRevoked
                              : stamp.authorityRevocation == "unknown" ? TimestampProblem::kAuthorityUnknown
                              : stamp.signatureVerifies && !stamp.imprintMatches ? TimestampProblem::kOtherSignature
                              : !stamp.signatureVerifies && stamp.imprintMatches ? TimestampProblem::kAltered
                                                                                 : TimestampProblem::kNotTrusted;
    // `stamp.detail` already has both texts joined; for this one problem they are also handed on
    // separately.
    if (checks.timestampProblem == TimestampProblem::kAuthorityUnknown) {
        checks.timestampOwnDetail = stampDetail;
        checks.authorityRevocationDetail = authorityDetail;
    }
}

// Long-term data: whether the document alone answers for the signer's chain
// at `when` and for the timestamp authority's at the timestamp's time.
bool EmbeddedDataSufficesForBoth(PCCERT_CONTEXT signer, const std::vector<Der> &issuers,
                                 const longterm::RevocationSources &sources, std::time_t when,
                                 const longterm::TimestampVerdict &stamp) {
    const Der signerDer(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
    std::vector<Der> withAuthority = issuers;
    withAuthority.insert(withAuthority.end(), stamp.certificates.begin(), stamp.certificates.end());
    longterm::RevocationSources past = sources;
    // The authority is judged at the stamp's time, a past moment, whatever `sources` says of the
    // signer's check.
    past.checkedAtNow = false;
    return EmbeddedDataSuffices(signerDer, issuers, sources, when) &&
           EmbeddedDataSuffices(stamp.authorityCertificate, withAuthority, past, static_cast<std::time_t>(stamp.time));
}

}  // namespace

CertificateChecks ValidateSigner(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                                 const ValidationContext &context, std::optional<std::time_t> claimed,
                                 const EmbeddedValidationData *embedded, std::optional<std::time_t> documentTimestamp) {
    if (context.anchorsFailure) std::rethrow_exception(context.anchorsFailure);
    longterm::RevocationSources sources = RevocationSourcesOf(context, embedded);
    const std::vector<Der> issuers = RevocationIssuers(message, context, sources, embedded);
    // A timestamp whose authority's certificate was revoked by then proves
    // nothing; its root is one of the context's, or the system's.
    std::optional<longterm::TimestampVerdict> stamp =
        SignatureTimestamp(message, context.TimestampAnchors(), context.tsaAnchorsNamed);
    // Copied now, because CheckAuthorityRevocation appends to the stamp's detail.
    const std::string stampDetail = stamp ? stamp->detail : std::string();
    std::string authorityDetail;
    // Has to come before TimeOfCheck, which would otherwise take its time from a stamp whose
    // authority was revoked.
    if (stamp && stamp->valid)
        CheckAuthorityRevocation(issuers, sources, context.requireRevocation, *stamp, &authorityDetail);
    const CheckTime time = TimeOfCheck(stamp, context, claimed, documentTimestamp);
    CertificateChecks checks = CheckCertificate(signer, message,
                                                {.at = time.at,
                                                 .anchors = context.anchors.get(),
                                                 .intermediates = context.intermediates.get(),
                                                 .checkTrust = context.checkTrust});
    checks.timeSource = time.source;
    checks.claimedSigningTime = claimed;
    if (stamp) AddTimestampVerdict(*stamp, stampDetail, authorityDetail, checks);
    // Without a signer certificate the time and timestamp are still reported, but the revocation
    // steps below read its bytes.
    if (!signer) return checks;
    checks.revocationRequired = context.requireRevocation;
    // Can be set only once the time is known; an empty `at` means the check is made now.
    sources.checkedAtNow = !time.at;
    // Fixed once, so that the revocation check and the embedded-data check judge the same moment.
    const std::time_t when = time.at.value_or(std::time(nullptr));
    CheckRevocationOf(signer, issuers, when, sources, time.proof, checks);
    // `valid` is tested again, since the authority's check may have cleared it.
    if (embedded && stamp && stamp->valid)
        checks.validationDataEmbedded = EmbeddedDataSufficesForBoth(signer, issuers, sources, when, *stamp);
    return checks;
}

}  // namespace korvane::validation
