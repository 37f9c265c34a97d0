#include "revocation.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "openssl_owned.h"

namespace korvane::longterm {
namespace {

const char *ReasonName(long code) {
    static const char *const kNames[] = {"unspecified",          "keyCompromise",  "cACompromise",
                                         "affiliationChanged",   "superseded",     "cessationOfOperation",
                                         "certificateHold",      "unspecified",    "removeFromCRL",
                                         "privilegeWithdrawn",   "aACompromise"};
    return code >= 0 && code <= 10 ? kNames[code] : "unspecified";
}

X509 *IssuerOf(X509 *certificate, const std::vector<Bytes> &issuers) {
    for (const Bytes &der : issuers) {
        X509 *candidate = X509From(der);
        if (candidate && X509_check_issued(candidate, certificate) == X509_V_OK) return candidate;
        X509_free(candidate);
    }
    ERR_clear_error();
    return nullptr;
}

// Data issued at `thisUpdate`, valid until `nextUpdate`, speaks for `at`
// when it was issued after it or was still current then.
bool SpeaksFor(std::optional<std::int64_t> thisUpdate, std::optional<std::int64_t> nextUpdate, std::int64_t at) {
    return (thisUpdate && *thisUpdate >= at) || (nextUpdate && *nextUpdate >= at);
}

RevocationAnswer Revoked(std::int64_t revokedAt, long reason, std::int64_t at, const std::string &source) {
    RevocationAnswer answer;
    if (revokedAt > at) {
        answer.status = RevocationStatus::kGood;
        answer.detail = "good at the time checked (" + source + "); revoked later, at " + UtcTextOf(revokedAt) +
                        " (" + ReasonName(reason) + ")";
    } else {
        answer.status = RevocationStatus::kRevoked;
        answer.revokedAt = revokedAt;
        answer.reason = ReasonName(reason);
        answer.detail = "revoked at " + UtcTextOf(revokedAt) + " (" + answer.reason + "), before the time checked (" +
                        source + ")";
    }
    answer.source = source;
    return answer;
}

// What one CRL says about `certificate`; null when it is not its issuer's.
// A CRL that is not current at `at`, or whose signature fails, says
// nothing, and `*note` says why.
std::optional<RevocationAnswer> FromCrl(const Bytes &der, X509 *certificate, X509 *issuer, std::int64_t at,
                                        const std::string &source, std::string *note) {
    OwnedCrl crl;
    crl.handle = CrlFrom(der);
    if (!crl.handle) {
        ERR_clear_error();
        *note = source + " does not decode";
        return std::nullopt;
    }
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.handle), X509_get_subject_name(issuer)) != 0) return std::nullopt;
    if (X509_CRL_verify(crl.handle, X509_get0_pubkey(issuer)) != 1) {
        ERR_clear_error();
        *note = source + ": its signature is not its issuer's";
        return std::nullopt;
    }
    const std::optional<std::int64_t> last = SecondsOf(X509_CRL_get0_lastUpdate(crl.handle)),
                                      next = SecondsOf(X509_CRL_get0_nextUpdate(crl.handle));
    if (!SpeaksFor(last, next, at)) {
        *note = source + " of " + (last ? UtcTextOf(*last) : "no date") + " expired at " +
                (next ? UtcTextOf(*next) : "no date") + ", before the time checked";
        return std::nullopt;
    }
    X509_REVOKED *entry = nullptr;
    if (X509_CRL_get0_by_cert(crl.handle, &entry, certificate) == 1 && entry) {
        long reason = 0;
        if (auto *code = static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr))) {
            reason = ASN1_ENUMERATED_get(code);
            ASN1_ENUMERATED_free(code);
        }
        return Revoked(SecondsOf(X509_REVOKED_get0_revocationDate(entry)).value_or(0), reason, at, source);
    }
    RevocationAnswer answer;
    answer.status = RevocationStatus::kGood;
    answer.source = source;
    answer.detail = "not revoked (" + source + " of " + (last ? UtcTextOf(*last) : "no date") + ")";
    return answer;
}

// What one OCSP answer says about `certificate`; null when it is not about
// it. An answer whose signature fails, or that is not current at `at`, says
// nothing, and `*note` says why.
std::optional<RevocationAnswer> FromOcsp(const Bytes &der, X509 *certificate, X509 *issuer, std::int64_t at,
                                         const std::string &source, std::string *note) {
    const unsigned char *p = der.data();
    OwnedOcspResponse response;
    response.handle = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()));
    OwnedOcspBasic basic;
    if (!response.handle || OCSP_response_status(response.handle) != OCSP_RESPONSE_STATUS_SUCCESSFUL ||
        !(basic.handle = OCSP_response_get1_basic(response.handle))) {
        ERR_clear_error();
        *note = source + " is no successful OCSP answer";
        return std::nullopt;
    }
    OwnedCertId id;
    id.handle = OCSP_cert_to_id(nullptr, certificate, issuer);
    int status = 0, reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (!id.handle ||
        !OCSP_resp_find_status(basic.handle, id.handle, &status, &reason, &revokedAt, &thisUpdate, &nextUpdate)) {
        ERR_clear_error();
        return std::nullopt;
    }
    OwnedStore store;
    store.handle = StoreOf({DerOf(issuer)}, std::nullopt);
    OwnedX509Stack issuerStack;
    issuerStack.handle = sk_X509_new_null();
    if (!store.handle || !issuerStack.handle || !sk_X509_push(issuerStack.handle, X509_dup(issuer))) {
        *note = source + " cannot be checked";
        return std::nullopt;
    }
    // The responder's certificate is judged at the answer's time, not now.
    X509_STORE_set_flags(store.handle, X509_V_FLAG_NO_CHECK_TIME);
    if (OCSP_basic_verify(basic.handle, issuerStack.handle, store.handle, 0) != 1) {
        *note = source + ": its signature is not the issuer's or its responder's (" + LastOpenSslReason() + ")";
        return std::nullopt;
    }
    const std::optional<std::int64_t> last = SecondsOf(thisUpdate), next = SecondsOf(nextUpdate);
    if (!SpeaksFor(last, next, at)) {
        *note = source + " of " + (last ? UtcTextOf(*last) : "no date") + " is older than the time checked";
        return std::nullopt;
    }
    if (status == V_OCSP_CERTSTATUS_REVOKED)
        return Revoked(SecondsOf(revokedAt).value_or(0), reason, at, source);
    RevocationAnswer answer;
    answer.source = source;
    if (status == V_OCSP_CERTSTATUS_GOOD) {
        answer.status = RevocationStatus::kGood;
        answer.detail = "good (" + source + " of " + (last ? UtcTextOf(*last) : "no date") + ")";
    } else {
        answer.detail = "the responder does not know the certificate (" + source + ")";
    }
    return answer;
}

std::vector<std::string> OcspAddresses(X509 *certificate) {
    std::vector<std::string> urls;
    STACK_OF(OPENSSL_STRING) *list = X509_get1_ocsp(certificate);
    for (int i = 0; i < sk_OPENSSL_STRING_num(list); ++i) urls.emplace_back(sk_OPENSSL_STRING_value(list, i));
    X509_email_free(list);
    return urls;
}

std::vector<std::string> CrlAddresses(X509 *certificate) {
    std::vector<std::string> urls;
    auto *points = static_cast<CRL_DIST_POINTS *>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points, i);
        if (!point->distpoint || point->distpoint->type != 0) continue;
        const GENERAL_NAMES *names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, j);
            if (name->type == GEN_URI)
                urls.emplace_back(reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
                                  static_cast<std::size_t>(ASN1_STRING_length(name->d.uniformResourceIdentifier)));
        }
    }
    CRL_DIST_POINTS_free(points);
    ERR_clear_error();
    return urls;
}

Bytes OcspRequestFor(X509 *certificate, X509 *issuer) {
    OwnedOcspRequest request;
    request.handle = OCSP_REQUEST_new();
    OCSP_CERTID *id = OCSP_cert_to_id(nullptr, certificate, issuer);
    if (!request.handle || !id || !OCSP_request_add0_id(request.handle, id)) {
        OCSP_CERTID_free(id);
        throw LongTermError("an OCSP request cannot be made");
    }
    unsigned char *out = nullptr;
    const int n = i2d_OCSP_REQUEST(request.handle, &out);
    if (n <= 0) throw LongTermError("an OCSP request cannot be encoded");
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

}  // namespace

FetchedData FetchRevocationData(const Bytes &certificateDer, const std::vector<Bytes> &issuers,
                                const HttpLimits &limits, std::vector<std::string> *problems) {
    FetchedData fetched;
    OwnedX509 certificate, issuer;
    certificate.handle = X509From(certificateDer);
    if (!certificate.handle || !(issuer.handle = IssuerOf(certificate.handle, issuers))) {
        ERR_clear_error();
        problems->push_back("the certificate's issuer is not at hand");
        return fetched;
    }
    for (const std::string &url : OcspAddresses(certificate.handle)) {
        try {
            fetched.ocsps.push_back(
                HttpPost(url, "application/ocsp-request", OcspRequestFor(certificate.handle, issuer.handle), limits));
            break;
        } catch (const LongTermError &e) {
            problems->push_back(e.what());
        }
    }
    for (const std::string &url : CrlAddresses(certificate.handle)) {
        try {
            fetched.crls.push_back(HttpGet(url, limits));
            break;
        } catch (const LongTermError &e) {
            problems->push_back(e.what());
        }
    }
    return fetched;
}

RevocationAnswer CheckRevocation(const Bytes &certificateDer, const std::vector<Bytes> &issuers, std::int64_t at,
                                 const RevocationSources &sources) {
    RevocationAnswer unknown;
    OwnedX509 certificate, issuer;
    certificate.handle = X509From(certificateDer);
    if (!certificate.handle || !(issuer.handle = IssuerOf(certificate.handle, issuers))) {
        ERR_clear_error();
        unknown.detail = "the certificate's issuer is not at hand, so no revocation data can be checked";
        return unknown;
    }
    std::vector<std::string> notes;
    auto ask = [&](const std::vector<Bytes> &list, bool ocsp, const std::string &source) -> std::optional<RevocationAnswer> {
        for (const Bytes &der : list) {
            std::string note;
            std::optional<RevocationAnswer> answer =
                ocsp ? FromOcsp(der, certificate.handle, issuer.handle, at, source, &note)
                     : FromCrl(der, certificate.handle, issuer.handle, at, source, &note);
            if (!answer && note.empty()) note = source + " is about another certificate";
            if (!note.empty()) notes.push_back(note);
            if (answer && answer->status != RevocationStatus::kUnknown) return answer;
            if (answer) notes.push_back(answer->detail);
        }
        return std::nullopt;
    };
    if (auto a = ask(sources.embeddedOcsps, true, "an OCSP answer in the document")) return *a;
    if (auto a = ask(sources.embeddedCrls, false, "a CRL in the document")) return *a;
    if (auto a = ask(sources.ocsps, true, "an OCSP answer given with --ocsp-response")) return *a;
    if (auto a = ask(sources.crls, false, "a CRL given with --crl")) return *a;
    if (sources.online) {
        std::vector<std::string> problems;
        const FetchedData fetched = FetchRevocationData(certificateDer, issuers, sources.limits, &problems);
        notes.insert(notes.end(), problems.begin(), problems.end());
        if (auto a = ask(fetched.ocsps, true, "the certificate's OCSP responder")) return *a;
        if (auto a = ask(fetched.crls, false, "the CRL at the certificate's distribution point")) return *a;
        if (fetched.ocsps.empty() && fetched.crls.empty() && problems.empty())
            notes.push_back("the certificate names no OCSP responder and no CRL distribution point");
    }
    unknown.detail = "no revocation data speaks for the certificate";
    for (const std::string &note : notes) unknown.detail += "; " + note;
    return unknown;
}

}  // namespace korvane::longterm

namespace korvane::longterm {

RevocationAnswer CheckChainRevocation(const Bytes &certificateDer, const std::vector<Bytes> &issuers, std::int64_t at,
                                      const RevocationSources &sources) {
    constexpr int kLongestChain = 10;
    RevocationAnswer worst;
    worst.status = RevocationStatus::kGood;
    std::string details;
    Bytes current = certificateDer;
    for (int depth = 0; depth < kLongestChain; ++depth) {
        OwnedX509 certificate;
        certificate.handle = X509From(current);
        if (!certificate.handle) break;
        if (depth > 0 && X509_check_issued(certificate.handle, certificate.handle) == X509_V_OK) break;
        const std::string name = depth == 0 ? "" : "issuer \"" + SubjectText(certificate.handle) + "\": ";
        RevocationAnswer answer = CheckRevocation(current, issuers, at, sources);
        details += (details.empty() ? "" : "; ") + name + answer.detail;
        const auto rank = [](RevocationStatus s) { return s == RevocationStatus::kRevoked ? 2 : s == RevocationStatus::kUnknown ? 1 : 0; };
        if (rank(answer.status) > rank(worst.status)) worst = answer;
        OwnedX509 issuer;
        issuer.handle = IssuerOf(certificate.handle, issuers);
        if (!issuer.handle || X509_check_issued(issuer.handle, issuer.handle) == X509_V_OK) break;
        current = DerOf(issuer.handle);
    }
    ERR_clear_error();
    worst.detail = details;
    return worst;
}

}  // namespace korvane::longterm
