#include "longterm_checks.h"

#include "unsigned_attributes.h"

namespace korvane::cli {

std::vector<Der> StoreCertificates(HCERTSTORE store) {
    std::vector<Der> out;
    for (PCCERT_CONTEXT at = store ? CertEnumCertificatesInStore(store, nullptr) : nullptr; at;
         at = CertEnumCertificatesInStore(store, at))
        out.emplace_back(at->pbCertEncoded, at->pbCertEncoded + at->cbCertEncoded);
    return out;
}

std::vector<Der> MessageCertificates(const std::vector<unsigned char> &message) {
    std::vector<Der> out = longterm::CertificatesOf(message);
    for (const Der &token : profiles::UnsignedAttributeValues(message, profiles::kSignatureTimeStampOid)) {
        const std::vector<Der> more = longterm::CertificatesOf(token);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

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

bool AnySource(const longterm::RevocationSources &sources) {
    return !sources.embeddedCrls.empty() || !sources.embeddedOcsps.empty() || !sources.crls.empty() ||
           !sources.ocsps.empty() || sources.online;
}

void CheckAuthorityRevocation(const std::vector<Der> &issuers, const longterm::RevocationSources &sources,
                              bool required, longterm::TimestampVerdict &stamp) {
    if (!AnySource(sources) || stamp.authorityCertificate.empty()) return;
    std::vector<Der> all = issuers;
    all.insert(all.end(), stamp.certificates.begin(), stamp.certificates.end());
    const longterm::RevocationAnswer answer =
        longterm::CheckChainRevocation(stamp.authorityCertificate, all, stamp.time, sources);
    const bool fails = answer.status == longterm::RevocationStatus::kRevoked ||
                       (required && answer.status == longterm::RevocationStatus::kUnknown);
    stamp.valid = !fails;
    stamp.detail += std::string(fails ? "; but its authority's certificate: " : "; its authority's certificate: ") +
                    answer.detail;
}

void CheckRevocationOf(PCCERT_CONTEXT signer, const std::vector<Der> &issuers, std::time_t at,
                       const longterm::RevocationSources &sources, CertificateChecks &checks) {
    if (!AnySource(sources)) return;  // skipped, as CheckCertificate says
    const longterm::RevocationAnswer answer = longterm::CheckChainRevocation(
        Der(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), issuers,
        static_cast<std::int64_t>(at), sources);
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
