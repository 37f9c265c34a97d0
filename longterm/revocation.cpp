// Revocation from CRLs and OCSP answers, embedded, given or fetched: see revocation.h.
#include "revocation.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <functional>

#include "openssl_owned.h"

namespace korvane::longterm {
namespace {

// CRL and OCSP reason codes share this numbering. Code 7 is not assigned, so its place holds a
// filler that keeps 8 to 10 in line. OCSP gives -1 when no reason is stated, which falls outside
// the range and reads as "unspecified"; 1 gives "keyCompromise".
const char *ReasonName(long code) {
    static const char *const kNames[] = {"unspecified",          "keyCompromise",  "cACompromise",
                                         "affiliationChanged",   "superseded",     "cessationOfOperation",
                                         "certificateHold",      "unspecified",    "removeFromCRL",
                                         "privilegeWithdrawn",   "aACompromise"};
    return code >= 0 && code <= 10 ? kNames[code] : "unspecified";
}

// The first candidate that fits is returned and belongs to the caller, who must free it; the
// others are freed here. The match is on names, key identifiers and key usage, not on the
// signature. Candidates that do not decode are passed over, and the errors they leave are cleared
// when none fits.
X509 *IssuerOf(X509 *certificate, const std::vector<Bytes> &issuers) {
    for (const Bytes &der : issuers) {
        X509 *candidate = X509From(der);
        if (candidate && X509_check_issued(candidate, certificate) == X509_V_OK) return candidate;
        X509_free(candidate);
    }
    ERR_clear_error();
    return nullptr;
}

constexpr std::int64_t kClockSkew = 300;  // seconds a server's clock may run ahead of ours

// What one CRL or OCSP answer says about a certificate.
struct Heard {
    // Stays unknown when an OCSP responder says it does not know the certificate; FromOcsp relies
    // on this default.
    RevocationStatus status = RevocationStatus::kUnknown;
    // Also set on a good answer when the revocation came after the time checked, which is how
    // CheckRevocation finds later revocations.
    std::optional<std::int64_t> revokedAt;
    std::string reason;
    std::string text;  // what it said, with its source
};

// Why data issued at `issued`, current until `next`, cannot say that a
// certificate was good at `at`; empty when it can. At the present it must
// be current; for a past time it must have been issued after it, since data
// of before cannot speak for a revocation between its issue and then.
std::string Stale(std::optional<std::int64_t> issued, std::optional<std::int64_t> next, std::int64_t at, bool atNow) {
    // The callers read the issue date without a test once this function has raised no objection,
    // so a missing date has to be refused here.
    if (!issued) return "has no issue date";
    if (next && *next < at) return "of " + UtcText(*issued) + " expired at " + UtcText(*next) + ", before the time checked";
    if (atNow) {
        // Without a next update, data counts as current for the clock skew only: issued at 1000,
        // it still serves at 1300 and is refused at 1301.
        if (!next && *issued + kClockSkew < at) return "of " + UtcText(*issued) + " names no next update and is older than the time checked";
        return "";
    }
    // For a past time of 5000, data issued at 4000 and current until 9000 is refused, while data
    // issued at 6000 is taken. The next update was compared with the time checked above, and not
    // with the present.
    if (*issued < at)
        return "was issued at " + UtcText(*issued) + ", before the time checked (" + UtcText(at) +
               "), so it cannot say the certificate was not revoked in between";
    return "";
}

// A revocation at `revokedAt`: revoked at `at` when it was at or before it.
Heard Revoked(std::int64_t revokedAt, long reason, std::int64_t at, const std::string &source) {
    Heard heard;
    heard.revokedAt = revokedAt;
    heard.reason = ReasonName(reason);
    // Equal times count as revoked: with `at` 5000, a revocation at 5000 gives revoked and one at
    // 5001 gives good. The later date stays in revokedAt in both cases.
    if (revokedAt > at) {
        heard.status = RevocationStatus::kGood;
        heard.text = "good at the time checked (" + source + "); revoked later, at " + UtcText(revokedAt) + " (" +
                     heard.reason + ")";
    } else {
        heard.status = RevocationStatus::kRevoked;
        heard.text = "revoked at " + UtcText(revokedAt) + " (" + heard.reason + "), before the time checked (" +
                     source + ")";
    }
    return heard;
}

// What one CRL says about `certificate`; null when it is not its issuer's.
// A CRL whose signature fails, dated in the future, or (for a good answer)
// not fresh for `at`, is not taken, and `*note` says why.
std::optional<Heard> FromCrl(const Bytes &der, X509 *certificate, X509 *issuer, std::int64_t at, bool atNow,
                             const std::string &source, std::string *note) {
    OwnedCrl crl;
    crl.handle = CrlFrom(der);
    if (!crl.handle) {
        ERR_clear_error();
        *note = source + " does not decode";
        return std::nullopt;
    }
    // Returns without a note, which is the sign for CheckRevocation that the data concerns
    // something else; every refusal of data that might apply fills `*note` instead.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.handle), X509_get_subject_name(issuer)) != 0) return std::nullopt;
    // Verified before any date or entry is read, so nothing below works on a list its issuer did
    // not sign.
    if (X509_CRL_verify(crl.handle, X509_get0_pubkey(issuer)) != 1) {
        ERR_clear_error();
        *note = source + " is not taken: its signature is not its issuer's";
        return std::nullopt;
    }
    const std::optional<std::int64_t> last = SecondsOf(X509_CRL_get0_lastUpdate(crl.handle)),
                                      next = SecondsOf(X509_CRL_get0_nextUpdate(crl.handle));
    // Compared with the present, not with `at`, and before the lookup, so it holds for listed
    // revocations too. A list dated 240 s ahead passes; one dated 301 s ahead does not.
    if (last && *last > std::time(nullptr) + kClockSkew) {
        *note = source + " is not taken: it is dated in the future (" + UtcText(*last) + ")";
        return std::nullopt;
    }
    X509_REVOKED *entry = nullptr;
    // OpenSSL returns 2 for an entry whose reason is removeFromCRL, so such a certificate goes on
    // to the good answer below. `entry` belongs to the list and is not freed. An entry whose date
    // cannot be read counts as 1970, and so as revoked at any later time checked.
    if (X509_CRL_get0_by_cert(crl.handle, &entry, certificate) == 1 && entry) {
        long reason = 0;
        // The extension is optional; without it the reason stays 0, "unspecified". The decoded
        // copy is ours to free.
        if (auto *code = static_cast<ASN1_ENUMERATED *>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr))) {
            reason = ASN1_ENUMERATED_get(code);
            ASN1_ENUMERATED_free(code);
        }
        // A listed revocation is evidence however old the list.
        return Revoked(SecondsOf(X509_REVOKED_get0_revocationDate(entry)).value_or(0), reason, at, source);
    }
    // Only the absence of an entry depends on freshness, so this comes after the lookup. Past this
    // point `last` has a value, as Stale refuses data without one.
    if (const std::string stale = Stale(last, next, at, atNow); !stale.empty()) {
        *note = source + " " + stale;
        return std::nullopt;
    }
    Heard heard;
    heard.status = RevocationStatus::kGood;
    heard.text = "not revoked (" + source + " of " + UtcText(*last) + ")";
    return heard;
}

// What one OCSP answer says about `certificate`; null when it is not about
// it. An answer not signed by the issuer or a responder it delegated to
// (id-kp-OCSPSigning), dated in the future, or (for a good answer) not
// fresh for `at`, is not taken, and `*note` says why.
std::optional<Heard> FromOcsp(const Bytes &der, X509 *certificate, X509 *issuer, std::int64_t at, bool atNow,
                              const std::string &source, std::string *note) {
    const unsigned char *p = der.data();
    OwnedOcspResponse response;
    response.handle = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()));
    OwnedOcspBasic basic;
    // The basic response is fetched inside the condition, so it is tried only after the outer
    // response decoded and reports success. OwnedOcspBasic holds the reference that get1 returns.
    if (!response.handle || OCSP_response_status(response.handle) != OCSP_RESPONSE_STATUS_SUCCESSFUL ||
        !(basic.handle = OCSP_response_get1_basic(response.handle))) {
        ERR_clear_error();
        *note = source + " is no successful OCSP answer";
        return std::nullopt;
    }
    OwnedCertId id;
    // A null digest selects SHA-1, OpenSSL's default. OcspRequestFor makes its id in the same way,
    // so the answer to a request of ours can be matched to it.
    id.handle = OCSP_cert_to_id(nullptr, certificate, issuer);
    int status = 0, reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    // The three times point into `basic` and are not freed; they must not be used once it is gone.
    // A certificate that is not found returns without a note, as in FromCrl.
    if (!id.handle ||
        !OCSP_resp_find_status(basic.handle, id.handle, &status, &reason, &revokedAt, &thisUpdate, &nextUpdate)) {
        ERR_clear_error();
        return std::nullopt;
    }
    OwnedStore store;
    // The issuer is the anchor even when it is an intermediate, which StoreOf's partial chain flag
    // allows.
    store.handle = StoreOf({DerOf(issuer)}, std::nullopt);
    OwnedX509Stack issuerStack;
    issuerStack.handle = sk_X509_new_null();
    // The stack frees what it holds, so it gets a copy; pushing `issuer` itself would free the
    // caller's certificate. OpenSSL looks in this stack for a signer that the answer does not
    // bring along.
    if (!store.handle || !issuerStack.handle || !sk_X509_push(issuerStack.handle, X509_dup(issuer))) {
        *note = source + " cannot be checked";
        return std::nullopt;
    }
    // The responder's certificate is judged at the answer's time, not now;
    // it must be the issuer or one it delegated to (OpenSSL's issuer check).
    X509_STORE_set_flags(store.handle, X509_V_FLAG_NO_CHECK_TIME);
    // Zero and negative results are both failures, so the comparison is with 1. LastOpenSslReason
    // also empties the error queue for whatever runs next.
    if (OCSP_basic_verify(basic.handle, issuerStack.handle, store.handle, 0) != 1) {
        *note = source + " is not taken: its signer is not the issuer nor a responder it delegated to (" +
                LastOpenSslReason() + ")";
        return std::nullopt;
    }
    const std::optional<std::int64_t> last = SecondsOf(thisUpdate), next = SecondsOf(nextUpdate),
                                      produced = SecondsOf(OCSP_resp_get0_produced_at(basic.handle));
    const std::int64_t now = std::time(nullptr);
    // The last test allows for skew as well: with thisUpdate at 10000, an answer produced at 9800
    // passes since 10100 is not before it, while one produced at 9600 reaches only 9900 and is
    // refused.
    if ((last && *last > now + kClockSkew) || (produced && *produced > now + kClockSkew) ||
        (last && produced && *produced + kClockSkew < *last)) {
        *note = source + " is not taken: it is dated in the future or produced before its own thisUpdate";
        return std::nullopt;
    }
    // Comes before the freshness test, so an old answer still proves a revocation. A revocation
    // date that cannot be read becomes 1970, as for a CRL entry.
    if (status == V_OCSP_CERTSTATUS_REVOKED) return Revoked(SecondsOf(revokedAt).value_or(0), reason, at, source);
    Heard heard;
    // An unknown certificate is an answer, not a refusal: it returns with its text and the default
    // status, and CheckRevocation files it under the notes.
    if (status != V_OCSP_CERTSTATUS_GOOD) {
        heard.text = "the responder does not know the certificate (" + source + ")";
        return heard;
    }
    if (const std::string stale = Stale(last, next, at, atNow); !stale.empty()) {
        *note = source + " " + stale;
        return std::nullopt;
    }
    heard.status = RevocationStatus::kGood;
    heard.text = "good (" + source + " of " + UtcText(*last) + ")";
    return heard;
}

std::vector<std::string> OcspAddresses(X509 *certificate) {
    std::vector<std::string> urls;
    // Null when the certificate names no responder; the count of a null stack is -1, so the loop
    // does not run. The addresses are copied before the list is freed.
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
        // Type 0 is a full name, which can hold addresses; a name relative to the issuer holds
        // none.
        if (!point->distpoint || point->distpoint->type != 0) continue;
        const GENERAL_NAMES *names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, j);
            // Other kinds of name are passed over. The text is taken by its length, since an ASN.1
            // string need not end in a zero byte. Addresses of any scheme are listed here; HttpGet
            // restricts the fetch to http and https.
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
    // On success the request owns `id` and frees it; on failure it is still ours, hence the free
    // by hand. No nonce is added, so the same certificate and issuer give the same bytes each
    // time, which Ask's key depends on.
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

std::string WhyNotCrl(const Bytes &der) {
    OwnedCrl crl;
    crl.handle = CrlFrom(der);
    // i2d with a null target only measures. If 900 bytes came in and the decoded list measures
    // 880, then 20 bytes follow it.
    const bool whole = crl.handle && i2d_X509_CRL(crl.handle, nullptr) == static_cast<int>(der.size());
    ERR_clear_error();
    if (!crl.handle) return "is no CRL (neither DER nor PEM \"X509 CRL\")";
    return whole ? "" : "holds bytes after its CRL";
}

std::string WhyNotOcspAnswer(const Bytes &der) {
    const unsigned char *p = der.data();
    OwnedOcspResponse response;
    response.handle = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()));
    ERR_clear_error();
    if (!response.handle) return "is no OCSP response (DER, or PEM \"OCSP RESPONSE\")";
    // d2i has moved `p` to the end of what it decoded, so any distance from the end of the input
    // is surplus. This is looked at before the status, so trailing bytes are named first.
    if (p != der.data() + der.size()) return "holds bytes after its OCSP response";
    if (OCSP_response_status(response.handle) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return std::string("is an OCSP response without an answer (") +
               OCSP_response_status_str(OCSP_response_status(response.handle)) + ")";
    return "";
}

namespace {

std::string SubjectOf(X509 *certificate) {
    char name[512] = "";
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    return name;
}

// One address's answer: asked once per run, within what is left of the
// run's time; the problem in words when it gives none that can be used.
std::optional<Bytes> Ask(const std::string &url, const std::string &key, const HttpLimits &limits,
                         NetworkRun *network, const std::function<Bytes(const HttpLimits &)> &request,
                         const std::function<std::string(const Bytes &)> &whyNot, std::vector<std::string> *problems,
                         std::size_t *unasked) {
    // Failures are kept as well as answers: a dead address costs its timeout once per run, and
    // each later caller still gets the problem in its own list.
    if (network)
        if (const std::optional<NetworkRun::Asked> asked = network->FindAnswer(key)) {
            if (!asked->problem.empty()) problems->push_back(asked->problem);
            if (asked->problem.empty()) return asked->answer;
            return std::nullopt;
        }
    HttpLimits now = limits;
    if (network) {
        now.timeoutSeconds = network->Allowance(limits.timeoutSeconds);
        // Must stop here, as a timeout of zero means no limit to libcurl. Nothing is kept under
        // the key, since the address was not asked; it is only counted, and the caller reports the
        // total.
        if (now.timeoutSeconds == 0) {
            ++*unasked;
            return std::nullopt;
        }
    }
    NetworkRun::Asked asked;
    try {
        asked.answer = request(now);
        // A reply with status 200 may still be of no use, such as an error page or an OCSP
        // response without an answer. Such a reply is treated like a failed fetch, so the caller
        // moves on to the next address.
        if (const std::string why = whyNot(asked.answer); !why.empty()) asked.problem = url + ": the answer " + why;
    } catch (const LongTermError &e) {
        asked.problem = e.what();
    }
    if (!asked.problem.empty()) problems->push_back(asked.problem);
    const bool usable = asked.problem.empty();
    // Copied before `asked` is moved into the run on the next line.
    Bytes answer = usable ? asked.answer : Bytes();
    if (network) network->KeepAnswer(key, std::move(asked));
    if (!usable) return std::nullopt;
    return answer;
}

}  // namespace

FetchedData FetchRevocationData(const Bytes &certificateDer, const std::vector<Bytes> &issuers,
                                const HttpLimits &limits, std::vector<std::string> *problems, NetworkRun *network) {
    // The key is the certificate alone: a later call in the same run gets the first result, even
    // with other issuers or limits. Find returned a copy, so its data can be moved out.
    if (network)
        if (std::optional<NetworkRun::Fetched> known = network->Find(certificateDer)) {
            problems->insert(problems->end(), known->problems.begin(), known->problems.end());
            return std::move(known->data);
        }
    NetworkRun::Fetched fetched;
    OwnedX509 certificate, issuer;
    certificate.handle = X509From(certificateDer);
    // The issuer is needed because an OCSP request identifies a certificate by its issuer's name
    // and key along with the serial number. It is looked for only once the certificate has
    // decoded.
    if (!certificate.handle || !(issuer.handle = IssuerOf(certificate.handle, issuers))) {
        ERR_clear_error();
        fetched.problems.push_back(certificate.handle ? "the issuer of \"" + SubjectOf(certificate.handle) +
                                                            "\" is not at hand: its services cannot be asked"
                                                      : "a certificate cannot be read: its services cannot be asked");
    } else if (OcspAddresses(certificate.handle).empty() && CrlAddresses(certificate.handle).empty()) {
        fetched.data.namesNoAddress = true;
        fetched.problems.push_back("\"" + SubjectOf(certificate.handle) +
                                   "\" names no OCSP responder and no CRL distribution point");
    } else {
        std::size_t unasked = 0;
        for (const std::string &url : OcspAddresses(certificate.handle)) {
            const Bytes request = OcspRequestFor(certificate.handle, issuer.handle);
            // The request is part of the key because one responder serves many certificates. A
            // CRL's key is its address alone, so certificates that share a distribution point
            // share one download.
            const std::string key = "OCSP " + url + " " + std::string(request.begin(), request.end());
            if (std::optional<Bytes> answer = Ask(
                    url, key, limits, network,
                    [&](const HttpLimits &now) { return HttpPost(url, "application/ocsp-request", request, now); },
                    WhyNotOcspAnswer, &fetched.problems, &unasked)) {
                fetched.data.ocsps.push_back(std::move(*answer));
                break;
            }
        }
        // Asked even when a responder has answered, so both kinds of evidence can be weighed.
        // Within each kind the first usable answer ends the search.
        for (const std::string &url : CrlAddresses(certificate.handle)) {
            if (std::optional<Bytes> crl =
                    Ask(url, "CRL " + url, limits, network, [&](const HttpLimits &now) { return HttpGet(url, now); },
                        WhyNotCrl, &fetched.problems, &unasked)) {
                fetched.data.crls.push_back(std::move(*crl));
                break;
            }
        }
        // Ask counts an address only when there is a run, so `network` is not null whenever this
        // is true.
        if (unasked > 0)
            fetched.problems.push_back(std::to_string(unasked) + " of the addresses \"" + SubjectOf(certificate.handle) +
                                       "\" names were not asked: the run's " + std::to_string(network->totalSeconds()) +
                                       " seconds on the network are spent");
    }
    problems->insert(problems->end(), fetched.problems.begin(), fetched.problems.end());
    // Both the problems and the data are copied out first, because Keep takes `fetched` over.
    FetchedData data = fetched.data;
    if (network) network->Keep(certificateDer, std::move(fetched));
    return data;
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
    // Every source is asked; an accepted revocation at or before the time
    // checked outweighs every good answer, whoever gave it and whenever.
    std::vector<std::string> notes;
    std::vector<Heard> heard;
    auto ask = [&](const std::vector<Bytes> &list, bool ocsp, const std::string &source) {
        for (const Bytes &der : list) {
            std::string note;
            std::optional<Heard> one =
                ocsp ? FromOcsp(der, certificate.handle, issuer.handle, at, sources.checkedAtNow, source, &note)
                     : FromCrl(der, certificate.handle, issuer.handle, at, sources.checkedAtNow, source, &note);
            // Turns the silent refusals of FromCrl and FromOcsp into words, so that each item
            // given leaves a trace in the detail.
            if (!one && note.empty()) note = source + " is about another certificate";
            if (!note.empty()) notes.push_back(note);
            // Answers of unknown status become notes, so `heard` holds only good and revoked ones,
            // and a non-empty list without a revocation means good.
            if (one && one->status == RevocationStatus::kUnknown) notes.push_back(one->text);
            else if (one) heard.push_back(std::move(*one));
        }
    };
    ask(sources.embeddedOcsps, true, "an OCSP answer in the document");
    ask(sources.embeddedCrls, false, "a CRL in the document");
    ask(sources.ocsps, true, sources.ocspsNamed);
    ask(sources.crls, false, sources.crlsNamed);
    if (sources.online) {
        std::vector<std::string> problems;
        const FetchedData fetched =
            FetchRevocationData(certificateDer, issuers, sources.limits, &problems, sources.network.get());
        notes.insert(notes.end(), problems.begin(), problems.end());
        ask(fetched.ocsps, true, "the certificate's OCSP responder");
        ask(fetched.crls, false, "the CRL at the certificate's distribution point");
        if (fetched.ocsps.empty() && fetched.crls.empty() && problems.empty())
            notes.push_back("the certificate names no OCSP responder and no CRL distribution point");
    }
    RevocationAnswer answer;
    // Points into `heard`, so nothing may be added to that list from here on.
    const Heard *revoked = nullptr;
    for (const Heard &one : heard) {
        // The earliest revocation is reported: of 3000 and 2000 it is 2000, and at equal dates the
        // first one heard stays. Revoked is the only source of this status and always sets
        // revokedAt, so it can be read without a test.
        if (one.status == RevocationStatus::kRevoked && (!revoked || *one.revokedAt < *revoked->revokedAt)) revoked = &one;
        // The earliest revocation after the time checked, for a caller that
        // asks whether the signature is known to have existed before it.
        if (one.status == RevocationStatus::kGood && one.revokedAt &&
            (!answer.revokedLaterAt || *one.revokedAt < *answer.revokedLaterAt)) {
            answer.revokedLaterAt = one.revokedAt;
            answer.laterReason = one.reason;
        }
    }
    std::string others;
    // Leaves out the chosen revocation by address, not by content, so a second answer with the
    // same text is still listed.
    for (const Heard &one : heard)
        if (&one != revoked) others += "; " + one.text;
    for (const std::string &note : notes) others += "; " + note;
    if (revoked) {
        answer.status = RevocationStatus::kRevoked;
        answer.revokedAt = revoked->revokedAt;
        answer.reason = revoked->reason;
        answer.detail = revoked->text + (heard.size() > 1 ? "; it outweighs every good answer" : "") + others;
    } else if (!heard.empty()) {
        answer.status = RevocationStatus::kGood;
        // Each part was added with "; " before it, and `heard` has at least one part, so the first
        // two characters are that separator.
        answer.detail = others.substr(2);
    } else {
        answer.detail = "no revocation data speaks for the certificate" + others;
    }
    return answer;
}

}  // namespace korvane::longterm

namespace korvane::longterm {

RevocationAnswer CheckChainRevocation(const Bytes &certificateDer, const std::vector<Bytes> &issuers, std::int64_t at,
                                      const RevocationSources &sources) {
    // Bounds the walk, so certificates that issue each other in a circle cannot keep it going.
    constexpr int kLongestChain = 10;
    RevocationAnswer worst;
    worst.status = RevocationStatus::kGood;
    std::string details, laterReason;
    std::optional<std::int64_t> laterAt;
    Bytes current = certificateDer;
    for (int depth = 0; depth < kLongestChain; ++depth) {
        OwnedX509 certificate;
        certificate.handle = X509From(current);
        if (!certificate.handle) break;
        if (depth > 0 && X509_check_issued(certificate.handle, certificate.handle) == X509_V_OK) break;
        const std::string name = depth == 0 ? "" : "issuer \"" + SubjectText(certificate.handle) + "\": ";
        // Every certificate of the chain is checked against the same sources, so a network run
        // given there is shared: time spent on the first one leaves less for its issuers.
        RevocationAnswer answer = CheckRevocation(current, issuers, at, sources);
        details += (details.empty() ? "" : "; ") + name + answer.detail;
        const auto rank = [](RevocationStatus s) { return s == RevocationStatus::kRevoked ? 2 : s == RevocationStatus::kUnknown ? 1 : 0; };
        // Kept apart from `worst`: the earliest later revocation may belong to a certificate whose
        // own status is good and which is never chosen as the worst.
        if (answer.revokedLaterAt && (!laterAt || *answer.revokedLaterAt < *laterAt)) {
            laterAt = answer.revokedLaterAt;
            laterReason = answer.laterReason;
        }
        // Revoked outranks unknown, and unknown outranks good. For good, unknown, revoked along
        // the chain, the result is replaced twice and ends as revoked. At equal rank the
        // certificate nearer the start stays, with its date and reason.
        if (rank(answer.status) > rank(worst.status)) worst = answer;
        OwnedX509 issuer;
        issuer.handle = IssuerOf(certificate.handle, issuers);
        // A self-issued certificate ends the walk without being checked, as no issuer stands above
        // it to revoke it. When the issuer is missing, CheckRevocation has already reported that
        // for `current`.
        if (!issuer.handle || X509_check_issued(issuer.handle, issuer.handle) == X509_V_OK) break;
        current = DerOf(issuer.handle);
    }
    ERR_clear_error();
    // `worst` may be a copy of one certificate's answer, so its detail and later revocation are
    // replaced by those gathered over the whole chain; revokedAt and reason remain those of the
    // worst certificate.
    worst.detail = details;
    worst.revokedLaterAt = laterAt;
    worst.laterReason = laterReason;
    return worst;
}

}  // namespace korvane::longterm
