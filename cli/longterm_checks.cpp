/*
 * Gathers the certificates and timestamp of a signed message and turns revocation answers into
 * verdicts on the signer and on the timestamp's authority. Certificates are passed around as
 * encoded copies, which serve as issuers when a chain is checked. A timestamp verdict has to exist
 * before its authority can be checked, since that check takes the time from the verdict and
 * changes it in place. The signer's check takes the time and any proof of existence from its
 * caller and writes its outcome into the certificate checks. With no source of revocation data,
 * both revocation checks leave their verdicts untouched.
 */
#include "longterm_checks.h"

#include "unsigned_attributes.h"

namespace korvane::cli {

// Each call to CertEnumCertificatesInStore frees the context passed to it, so the loop frees none
// itself; leaving it early would leak the current one. The bytes are copied, so the list outlives
// the store. A null store gives an empty list.
std::vector<Der> StoreCertificates(HCERTSTORE store) {
    std::vector<Der> out;
    for (PCCERT_CONTEXT at = store ? CertEnumCertificatesInStore(store, nullptr) : nullptr; at;
         at = CertEnumCertificatesInStore(store, at))
        out.emplace_back(at->pbCertEncoded, at->pbCertEncoded + at->cbCertEncoded);
    return out;
}

// The message's own certificates come first, then those of each timestamp token. Duplicates are
// kept.
std::vector<Der> MessageCertificates(const std::vector<unsigned char> &message) {
    std::vector<Der> out = longterm::CertificatesOf(message);
    for (const Der &token : profiles::UnsignedAttributeValues(message, profiles::kSignatureTimeStampOid)) {
        const std::vector<Der> more = longterm::CertificatesOf(token);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

// Null means that there is no timestamp at all; a timestamp that cannot be checked still gives a
// verdict, with the reason in its detail. Further tokens after the first are not looked at.
std::optional<longterm::TimestampVerdict> SignatureTimestamp(const std::vector<unsigned char> &message,
                                                             const std::vector<Der> &anchors) {
    const std::vector<Der> tokens = profiles::UnsignedAttributeValues(message, profiles::kSignatureTimeStampOid);
    if (tokens.empty()) return std::nullopt;
    const std::optional<Der> value = profiles::SignatureValue(message);
    if (!value) {
        longterm::TimestampVerdict verdict;
        verdict.detail = "the signature value the timestamp stands on cannot be read";
        return verdict;
    }
    return longterm::CheckTimestamp(tokens.front(), *value, anchors);
}

// Being online counts as a source even when all four lists are empty.
bool AnySource(const longterm::RevocationSources &sources) {
    return !sources.embeddedCrls.empty() || !sources.embeddedOcsps.empty() || !sources.crls.empty() ||
           !sources.ocsps.empty() || sources.online;
}

// Judges the authority at the token's time, not now. Revoked makes the timestamp invalid, and so
// does unknown when an answer is required; otherwise valid stays as it was and the detail grows.
void CheckAuthorityRevocation(const std::vector<Der> &issuers, const longterm::RevocationSources &sources,
                              bool required, longterm::TimestampVerdict &stamp) {
    if (!AnySource(sources) || stamp.authorityCertificate.empty()) return;
    // The token's own certificates join the issuers, as the authority's chain may need ones that
    // the caller does not have.
    std::vector<Der> all = issuers;
    all.insert(all.end(), stamp.certificates.begin(), stamp.certificates.end());
    const longterm::RevocationAnswer answer =
        longterm::CheckChainRevocation(stamp.authorityCertificate, all, stamp.time, sources);
    if (answer.status == longterm::RevocationStatus::kRevoked) {
        stamp.valid = false;
        stamp.authorityRevocation = "revoked";
        stamp.detail += "; but its authority's certificate was revoked by then: " + answer.detail;
    } else if (required && answer.status == longterm::RevocationStatus::kUnknown) {
        stamp.valid = false;
        stamp.authorityRevocation = "unknown";
        stamp.detail += "; but its authority's revocation status is unknown (--require-revocation): " + answer.detail;
    } else {
        stamp.detail += "; its authority's certificate: " + answer.detail;
    }
}

// Asks the same chain question with a reduced copy of the sources: the files given and the online
// setting are not carried over, so a good answer cannot be owed to them.
bool EmbeddedDataSuffices(const Der &certificate, const std::vector<Der> &issuers,
                          const longterm::RevocationSources &sources, std::time_t at) {
    longterm::RevocationSources embedded;
    embedded.embeddedCrls = sources.embeddedCrls;
    embedded.embeddedOcsps = sources.embeddedOcsps;
    embedded.checkedAtNow = sources.checkedAtNow;
    // Without embedded data the answer is no, and no chain is checked.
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
    // Example: checked at 100, revoked for keyCompromise at 200, which is past. A proof at 150
    // keeps the answer good; a proof at 200 or later, or none, turns it into revoked. Other
    // reasons, such as superseded, and revocation dates still to come leave it good.
    if (answer.status == longterm::RevocationStatus::kGood && answer.revokedLaterAt && compromise &&
        *answer.revokedLaterAt <= std::time(nullptr) &&
        (!proofOfExistence || static_cast<std::int64_t>(*proofOfExistence) >= *answer.revokedLaterAt)) {
        // The answer itself is rewritten, so the switch below reports this case like any other
        // revocation, with the later date and reason. The earlier detail is kept at the end of the
        // new one.
        answer.status = longterm::RevocationStatus::kRevoked;
        answer.revokedAt = answer.revokedLaterAt;
        answer.reason = answer.laterReason;
        answer.detail = "revoked at " + UtcText(*answer.revokedLaterAt) + " (" + answer.laterReason +
                        "), and nothing proves the signature existed before then: the time checked is not a "
                        "timestamp's; " + answer.detail;
    }
    // The date and reason are set for a revoked certificate alone; the other two cases leave those
    // fields as the caller had them.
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
        checks.revocation = {Verdict::Unknown, answer.detail};
        checks.revocationStatus = "unknown";
        break;
    }
}

}  // namespace korvane::cli
