// RFC 3161 timestamps asked for and checked: see timestamps.h.
#include "timestamps.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "openssl_owned.h"

namespace korvane::longterm {
namespace {

// The buffer starts at OpenSSL's largest digest size and is cut to the length `EVP_Digest`
// reports, 32 bytes for SHA-256. Later length comparisons rely on that cut.
Bytes DigestOf(const Bytes &data) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr))
        throw LongTermError("the data to be timestamped cannot be hashed");
    digest.resize(size);
    return digest;
}

// A request for a SHA-256 imprint with a random nonce and the authority's certificate.
TS_REQ *RequestFor(const Bytes &sha256) {
    // OpenSSL's setters used below copy the imprint, the algorithm and the nonce into the request
    // rather than taking them over, so each part keeps its own owner here and is released on the
    // normal path and on a throw alike.
    OwnedTsReq request;
    request.handle = TS_REQ_new();
    Owned<TS_MSG_IMPRINT *, &TS_MSG_IMPRINT_free> imprint;
    imprint.handle = TS_MSG_IMPRINT_new();
    Owned<X509_ALGOR *, &X509_ALGOR_free> algorithm;
    algorithm.handle = X509_ALGOR_new();
    unsigned char nonceBytes[8];
    Owned<BIGNUM *, &BN_free> nonceNumber;
    Owned<ASN1_INTEGER *, &ASN1_INTEGER_free> nonce;
    if (!request.handle || !imprint.handle || !algorithm.handle || RAND_bytes(nonceBytes, sizeof nonceBytes) != 1)
        throw LongTermError("a timestamp request cannot be made");
    // Clearing the top bit leaves 63 random bits, so a first byte of 0xF3 becomes 0x73. The nonce
    // then stays within the positive range of a signed 64-bit integer and its DER form needs no
    // leading zero byte.
    nonceBytes[0] &= 0x7F;
    nonceNumber.handle = BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr);
    nonce.handle = nonceNumber.handle ? BN_to_ASN1_INTEGER(nonceNumber.handle, nullptr) : nullptr;
    // The chain stops at the first setter that fails, and a null nonce is caught before anything
    // uses it. The last call asks the authority to put its certificate in the token;
    // `AuthorityProblem` and `Check` look for the signer among the token's own certificates, so
    // without it they would find none.
    if (!nonce.handle || !X509_ALGOR_set0(algorithm.handle, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) ||
        !TS_MSG_IMPRINT_set_algo(imprint.handle, algorithm.handle) ||
        !TS_MSG_IMPRINT_set_msg(imprint.handle, const_cast<unsigned char *>(sha256.data()),
                                static_cast<int>(sha256.size())) ||
        !TS_REQ_set_version(request.handle, 1) || !TS_REQ_set_msg_imprint(request.handle, imprint.handle) ||
        !TS_REQ_set_nonce(request.handle, nonce.handle) || !TS_REQ_set_cert_req(request.handle, 1))
        throw LongTermError("a timestamp request cannot be made");
    // The handle is emptied before returning so that the local owner does not free the request.
    // The caller has to own the result, as `RequestTimestampOfDigest` does.
    TS_REQ *made = request.handle;
    request.handle = nullptr;
    return made;
}

Bytes Encoded(TS_REQ *request) {
    unsigned char *out = nullptr;
    // With `out` null, OpenSSL allocates the buffer itself and leaves `out` at its start. The
    // bytes are copied into `der`, and the buffer then has to go back through `OPENSSL_free`.
    const int n = i2d_TS_REQ(request, &out);
    if (n <= 0) throw LongTermError("a timestamp request cannot be encoded");
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

// Frees the list but not the certificates in it: `PKCS7_get0_signers` returns a new stack whose
// entries still belong to the token. Freeing the entries too would leave the token with dangling
// certificates.
void FreeStackOnly(STACK_OF(X509) *stack) { sk_X509_free(stack); }
using BorrowedX509Stack = Owned<STACK_OF(X509) *, &FreeStackOnly>;
using OwnedStoreContext = Owned<X509_STORE_CTX *, &X509_STORE_CTX_free>;

// Why the authority's certificate is not one to take a timestamp from, at
// `at`: the first problem its chain's check finds, named with the certificate
// it is found at. Empty when that check finds none.
std::string AuthorityProblem(PKCS7 *token, const std::vector<Bytes> &anchors, std::optional<std::int64_t> at,
                             const std::string &anchorsNamed) {
    // A failed token check leaves only a reason text, so the chain is verified a second time here,
    // in a context that can be asked for the exact error code and the certificate it arose at.
    BorrowedX509Stack signers;
    // No extra certificates are passed, so the signer can be found only among those the token
    // carries.
    signers.handle = PKCS7_get0_signers(token, nullptr, 0);
    ERR_clear_error();
    if (!signers.handle || sk_X509_num(signers.handle) < 1)
        return "the token carries no certificate of the authority that signed it";
    X509 *signer = sk_X509_value(signers.handle, 0);
    OwnedStore store;
    store.handle = StoreOf(anchors, at);
    OwnedStoreContext context;
    context.handle = X509_STORE_CTX_new();
    // `d` is a union, so the type is tested before `d.sign` is read. The carried certificates
    // serve only as untrusted links for building the chain; trust comes from the store.
    STACK_OF(X509) *carried = PKCS7_type_is_signed(token) ? token->d.sign->cert : nullptr;
    if (!store.handle || !context.handle || X509_STORE_CTX_init(context.handle, store.handle, signer, carried) != 1 ||
        X509_STORE_CTX_set_purpose(context.handle, X509_PURPOSE_TIMESTAMP_SIGN) != 1)
        return "the authority's certificate cannot be checked";
    const bool verified = X509_verify_cert(context.handle) == 1;
    // Clearing the error queue loses nothing needed below, because the verification error is kept
    // in the store context, not in the queue.
    ERR_clear_error();
    // An empty result tells `WhyNot` that the chain is not the cause, and it then falls back to
    // its general wording with OpenSSL's reason.
    if (verified) return {};
    const int error = X509_STORE_CTX_get_error(context.handle);
    X509 *found = X509_STORE_CTX_get_current_cert(context.handle);
    // The context may hold no current certificate for some errors; the signer is named instead.
    if (!found) found = signer;
    std::string subject = "\"";
    subject += SubjectText(found);
    subject += '"';
    switch (error) {
        // These codes share one meaning here: the chain does not reach an anchor. They split below
        // into a chain that ends at an untrusted root and one that breaks off at a missing issuer.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: {
            std::string why = "the authority's certificate is not trusted for timestamps: ";
            // A certificate that passes as its own issuer is a root, so the chain was complete and
            // only trust is lacking. Otherwise the issuer is what is missing, and it is named.
            if (X509_check_issued(found, found) == X509_V_OK)
                return why + "its chain ends at the root " + subject + ", which is neither " + anchorsNamed +
                       " nor among the system's roots";
            // The buffer starts empty because an issuer without a common name leaves no text to
            // show; a longer name is cut to 255 characters.
            char issuer[256] = "";
            X509_NAME_get_text_by_NID(X509_get_issuer_name(found), NID_commonName, issuer, sizeof issuer);
            why += subject + " is issued by \"";
            why += issuer;
            why += "\", which the token does not carry and which is neither ";
            why += anchorsNamed;
            return why + " nor among the system's roots";
        }
        case X509_V_ERR_INVALID_PURPOSE:
            return "the authority's certificate " + subject +
                   " is not for timestamps: it lacks a critical extended key usage of timeStamping alone";
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED: {
            // `found` may be any certificate of the chain, not just the signer. The range is told
            // only when both dates can be read.
            const std::optional<std::int64_t> from = SecondsOf(X509_get0_notBefore(found)),
                                              to = SecondsOf(X509_get0_notAfter(found));
            std::string why = subject + " is not valid at the token's time";
            if (from && to) why += " (valid from " + UtcText(*from) + " to " + UtcText(*to) + ")";
            return "the authority's certificate chain is not valid: " + why;
        }
        default:
            return "the authority's certificate " + subject + " does not verify: " +
                   X509_verify_cert_error_string(error);
    }
}

// Why a token does not verify, in the words of what was checked: for its
// authority's certificate, the one cause found.
std::string WhyNot(const std::string &reason, PKCS7 *token, const std::vector<Bytes> &anchors,
                   std::optional<std::int64_t> at, const std::string &anchorsNamed) {
    // The cause is recognised by words in OpenSSL's reason text, in this order: imprint, nonce,
    // then certificate or signer. Only the last group runs the chain check again; a reason that
    // matches none is returned unchanged.
    if (reason.find("imprint") != std::string::npos) return "the token's imprint is not of the data sent (" + reason + ")";
    if (reason.find("nonce") != std::string::npos) return "the token's nonce is not the request's (" + reason + ")";
    if (reason.find("certificate verify") != std::string::npos || reason.find("signer") != std::string::npos) {
        // `token` is null when the response carried none; the problem then stays empty and the
        // general wording is used.
        const std::string problem = token ? AuthorityProblem(token, anchors, at, anchorsNamed) : std::string();
        return problem.empty() ? "the authority's certificate is not accepted for timestamps (" + reason + ")"
                               : problem;
    }
    return reason;
}

// The token of an answer to `request`, checked; a LongTermError says why not.
Bytes TokenOf(const Bytes &answer, TS_REQ *request, const TimestampRequest &asked) {
    // The decoder moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char *p = answer.data();
    OwnedTsResp response;
    response.handle = d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size()));
    if (!response.handle) throw LongTermError("the answer is no timestamp response");
    // 0 is granted and 1 is granted with changes; with other values no token is to be expected. A
    // status that cannot be read as a number comes back as -1 and is refused too.
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.handle)));
    if (status != 0 && status != 1)
        throw LongTermError("the authority refused the request (status " + std::to_string(status) + ")");
    OwnedTsVerify verify;
    // The context takes its expectations from the request, the imprint and nonce among them, which
    // ties the answer to this very request. It does not include the signature check, so that flag
    // is added next.
    verify.handle = TS_REQ_to_TS_VERIFY_CTX(request, nullptr);
    if (!verify.handle) throw LongTermError("the answer cannot be checked");
    TS_VERIFY_CTX_add_flags(verify.handle, TS_VFY_SIGNATURE);
    // Once set, the store belongs to the verify context. It is freed here only when it could not
    // be handed over, and freeing null does nothing. No time is passed, unlike in `Check`, which
    // passes the token's own.
    X509_STORE *store = StoreOf(asked.anchors, std::nullopt);
    if (!store || !TS_VERIFY_CTX_set_store(verify.handle, store)) {
        X509_STORE_free(store);
        throw LongTermError("the answer cannot be checked");
    }
    if (TS_RESP_verify_response(verify.handle, response.handle) != 1) {
        // The reason is read first, since the calls after it can add to the error queue or clear
        // it.
        const std::string reason = LastOpenSslReason();
        // The token is still owned by `response` and must not be freed here.
        PKCS7 *token = TS_RESP_get_token(response.handle);
        OwnedTstInfo info;
        info.handle = token ? PKCS7_to_TS_TST_INFO(token) : nullptr;
        // The token's time is passed on so that an expired or not yet valid certificate is judged
        // at that time; it stays empty when the content cannot be decoded.
        const std::optional<std::int64_t> at =
            info.handle ? SecondsOf(TS_TST_INFO_get_time(info.handle)) : std::nullopt;
        throw LongTermError(WhyNot(reason, token, asked.anchors, at, asked.anchorsNamed));
    }
    unsigned char *out = nullptr;
    // Only the signed token is kept. The response around it, with its status, has served its
    // purpose once checked.
    const int n = i2d_PKCS7(TS_RESP_get_token(response.handle), &out);
    if (n <= 0) throw LongTermError("the answer holds no token");
    Bytes token(out, out + n);
    OPENSSL_free(out);
    return token;
}

std::optional<std::int64_t> TokenTime(PKCS7 *token) {
    OwnedTstInfo info;
    // This decodes a fresh copy of the token's content, which has to be owned and freed. It is
    // null when the message is not signed or its content is not timestamp information.
    info.handle = PKCS7_to_TS_TST_INFO(token);
    if (!info.handle) return std::nullopt;
    return SecondsOf(TS_TST_INFO_get_time(info.handle));
}

bool ImprintIsSha256(PKCS7 *token) {
    OwnedTstInfo info;
    info.handle = PKCS7_to_TS_TST_INFO(token);
    if (!info.handle) return false;
    const X509_ALGOR *algorithm = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.handle));
    return algorithm && OBJ_obj2nid(algorithm->algorithm) == NID_sha256;
}

// Whether the token's imprint is a SHA-256 digest equal to `sha256`.
bool ImprintMatches(PKCS7 *token, const Bytes &sha256) {
    OwnedTstInfo info;
    info.handle = PKCS7_to_TS_TST_INFO(token);
    if (!info.handle) return false;
    TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(info.handle);
    const X509_ALGOR *algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_OCTET_STRING *value = TS_MSG_IMPRINT_get_msg(imprint);
    // The length is compared before the bytes, so `std::equal` cannot read past the end of a
    // shorter imprint.
    return algorithm && OBJ_obj2nid(algorithm->algorithm) == NID_sha256 && value &&
           static_cast<std::size_t>(ASN1_STRING_length(value)) == sha256.size() &&
           std::equal(sha256.begin(), sha256.end(), ASN1_STRING_get0_data(value));
}

Bytes Sha256Of(const Bytes &data) { return DigestOf(data); }

// `imprint` set: the token's imprint must be it (SHA-256); else `data`'s digest.
TimestampVerdict Check(const Bytes &token, const Bytes *data, const Bytes *sha256, const std::vector<Bytes> &anchors,
                       const std::string &anchorsNamed) {
    // The verdict is filled in step by step, so a token that fails on trust still reports its
    // time, certificates, signer, imprint and signature. `valid` turns true only at the very end.
    TimestampVerdict verdict;
    const unsigned char *p = token.data();
    OwnedPkcs7 pkcs7;
    pkcs7.handle = d2i_PKCS7(nullptr, &p, static_cast<long>(token.size()));
    const std::optional<std::int64_t> time = pkcs7.handle ? TokenTime(pkcs7.handle) : std::nullopt;
    // A token that does not parse and one whose time cannot be read end alike here, since every
    // later step needs both.
    if (!time) {
        ERR_clear_error();
        verdict.detail = "the timestamp token does not decode";
        return verdict;
    }
    verdict.time = *time;
    if (PKCS7_type_is_signed(pkcs7.handle) && pkcs7.handle->d.sign->cert)
        for (int i = 0; i < sk_X509_num(pkcs7.handle->d.sign->cert); ++i)
            verdict.certificates.push_back(DerOf(sk_X509_value(pkcs7.handle->d.sign->cert, i)));
    // Finding no signer is no failure at this point: the authority fields stay empty and the
    // verification below decides.
    if (STACK_OF(X509) *signers = PKCS7_get0_signers(pkcs7.handle, nullptr, 0)) {
        if (sk_X509_num(signers) > 0) {
            verdict.authority = SubjectText(sk_X509_value(signers, 0));
            verdict.authorityCertificate = DerOf(sk_X509_value(signers, 0));
        }
        sk_X509_free(signers);
    }
    ERR_clear_error();
    verdict.imprintMatches = ImprintMatches(pkcs7.handle, sha256 ? *sha256 : Sha256Of(*data));
    // The signature over the token's content, by the certificate it names, with no chain built.
    verdict.signatureVerifies =
        PKCS7_verify(pkcs7.handle, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY | PKCS7_NOCHAIN) == 1;
    // Errors left by the separate signature check are dropped, so that the reason read after
    // `TS_RESP_verify_token` is that call's own.
    ERR_clear_error();
    OwnedTsVerify verify;
    verify.handle = TS_VERIFY_CTX_new();
    // The store is made for the token's time, not the present, so a token made while the
    // authority's certificate was valid can still pass after it expires.
    X509_STORE *store = StoreOf(anchors, *time);
    if (!verify.handle || !store || !TS_VERIFY_CTX_set_store(verify.handle, store)) {
        X509_STORE_free(store);
        verdict.detail = "the timestamp cannot be checked";
        return verdict;
    }
    // No nonce is checked, because the request that held it is not at hand when a stored token is
    // examined.
    int flags = TS_VFY_VERSION | TS_VFY_SIGNATURE;
    if (sha256) {
        // The imprint set below is bare bytes with no algorithm beside them, so OpenSSL would
        // compare only the value. The algorithm therefore has to be settled first.
        if (!ImprintIsSha256(pkcs7.handle)) {
            verdict.detail = "the timestamp's imprint is not a SHA-256 digest";
            return verdict;
        }
        // The context frees its imprint with OpenSSL's allocator, so it gets a duplicate and never
        // the caller's vector.
        auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(sha256->data(), sha256->size()));
        TS_VERIFY_CTX_set_imprint(verify.handle, copy, static_cast<long>(sha256->size()));
        flags |= TS_VFY_IMPRINT;
    } else {
        // OpenSSL hashes the data itself, with the algorithm the token names. The memory BIO does
        // not copy, so `data` has to outlive the check; the BIO itself passes to the context.
        TS_VERIFY_CTX_set_data(verify.handle, BIO_new_mem_buf(data->data(), static_cast<int>(data->size())));
        flags |= TS_VFY_DATA;
    }
    TS_VERIFY_CTX_set_flags(verify.handle, flags);
    if (TS_RESP_verify_token(verify.handle, pkcs7.handle) != 1) {
        const std::string reason = LastOpenSslReason();
        const std::string why = WhyNot(reason, pkcs7.handle, anchors, *time, anchorsNamed);
        verdict.detail = why.find("imprint") == 0 ? "the timestamp's imprint is not of the signature it stands on"
                                                  : why;
        return verdict;
    }
    verdict.valid = true;
    verdict.detail = "made by \"" + verdict.authority + "\" at " + UtcText(*time);
    return verdict;
}

}  // namespace

bool TimestampsAvailable() { return true; }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
        throw LongTermError("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::Update(const void *data, std::size_t size) {
    if (EVP_DigestUpdate(context_, data, size) != 1) throw LongTermError("SHA-256 failed");
}

// Ends the computation: after this the context takes no further `Update`, so one object yields one
// digest.
Bytes Sha256::Finish() {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &size) != 1) throw LongTermError("SHA-256 failed");
    digest.resize(size);
    return digest;
}

Bytes RequestTimestampOfDigest(const Bytes &sha256, const TimestampRequest &request) {
    OwnedTsReq query;
    query.handle = RequestFor(sha256);
    // The request is encoded once and sent to each address in turn, so each answer is checked
    // against the same nonce and imprint.
    const Bytes body = Encoded(query.handle);
    std::string failures;
    for (const std::string &url : request.urls) {
        try {
            const Bytes answer = HttpPost(url, "application/timestamp-query", body, request.limits);
            // Errors from `TokenOf` do not know which address answered, so the inner handler puts
            // the URL in front and the outer one collects the text. An `HttpPost` error is
            // collected as it stands. Either way the loop goes on to the next address.
            try {
                return TokenOf(answer, query.handle, request);
            } catch (const LongTermError &e) {
                throw LongTermError(url + ": " + e.what());
            }
        } catch (const LongTermError &e) {
            // Failures are joined in the order tried, as in "first; second", and are dropped once
            // a later address gives a good token.
            failures += (failures.empty() ? "" : "; ") + std::string(e.what());
        }
    }
    // Reached only when no address succeeded; an empty text means that the list of URLs was empty.
    throw LongTermError(failures.empty() ? "no timestamp authority was named" : failures);
}

Bytes RequestTimestamp(const Bytes &data, const TimestampRequest &request) {
    return RequestTimestampOfDigest(DigestOf(data), request);
}

std::vector<Bytes> CertificatesOf(const Bytes &message) {
    std::vector<Bytes> out;
    const unsigned char *p = message.data();
    OwnedPkcs7 pkcs7;
    pkcs7.handle = d2i_PKCS7(nullptr, &p, static_cast<long>(message.size()));
    // Unsigned messages and signed ones without certificates give an empty list, just as
    // undecodable input does, so a caller cannot tell these apart.
    if (pkcs7.handle && PKCS7_type_is_signed(pkcs7.handle) && pkcs7.handle->d.sign && pkcs7.handle->d.sign->cert)
        for (int i = 0; i < sk_X509_num(pkcs7.handle->d.sign->cert); ++i)
            out.push_back(DerOf(sk_X509_value(pkcs7.handle->d.sign->cert, i)));
    // A failed decode leaves entries in OpenSSL's error queue for this thread, which a later check
    // could report as its own reason.
    ERR_clear_error();
    return out;
}

TimestampVerdict CheckTimestamp(const Bytes &token, const Bytes &data, const std::vector<Bytes> &anchors,
                                const std::string &anchorsNamed) {
    // `Check` expects exactly one of data and digest: it dereferences `data` whenever the digest
    // is null.
    return Check(token, &data, nullptr, anchors, anchorsNamed);
}

TimestampVerdict CheckTimestampOfDigest(const Bytes &token, const Bytes &sha256, const std::vector<Bytes> &anchors,
                                        const std::string &anchorsNamed) {
    return Check(token, nullptr, &sha256, anchors, anchorsNamed);
}

}  // namespace korvane::longterm
