// Conversions between OpenSSL objects and bytes, times and texts: see openssl_owned.h.
#include "openssl_owned.h"

#include <openssl/err.h>

#include <ctime>

namespace korvane::longterm {

// Frees the certificates along with the stack, so each one pushed must be owned by the stack.
void FreeX509Stack(STACK_OF(X509) *stack) { sk_X509_pop_free(stack, X509_free); }

X509 *X509From(const Bytes &der) {
    // d2i moves the pointer it is given past what it decoded, hence the copy. Bytes after the
    // object are not reported.
    const unsigned char *p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

X509_CRL *CrlFrom(const Bytes &der) {
    const unsigned char *p = der.data();
    return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

Bytes DerOf(X509 *certificate) {
    unsigned char *out = nullptr;
    // Given a null `out`, i2d allocates the buffer, which is then ours to release with
    // OPENSSL_free.
    const int n = i2d_X509(certificate, &out);
    if (n <= 0) return {};
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

std::optional<std::int64_t> SecondsOf(const ASN1_TIME *time) {
    std::tm tm{};
    // The null test must come first: ASN1_TIME_to_tm takes a null time to mean the present, so an
    // absent nextUpdate would read as now.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::string SubjectText(X509 *certificate) {
    X509_NAME *name = X509_get_subject_name(certificate);
    char text[512] = "";
    if (X509_NAME_get_text_by_NID(name, NID_commonName, text, sizeof text) > 0) return text;
    X509_NAME_oneline(name, text, sizeof text);
    return text;
}

std::string LastOpenSslReason() {
    unsigned long last = 0;
    // The queue gives its oldest error first, so the last one read is the newest.
    for (unsigned long e; (e = ERR_get_error()) != 0;) last = e;
    const char *reason = last ? ERR_reason_error_string(last) : nullptr;
    return reason ? reason : "no reason given";
}

X509_STORE *StoreOf(const std::vector<Bytes> &anchors, std::optional<std::int64_t> at) {
    X509_STORE *store = X509_STORE_new();
    if (!store) return nullptr;
    for (const Bytes &der : anchors) {
        OwnedX509 anchor;
        anchor.handle = X509From(der);
        // The store takes its own reference, so `anchor` still frees its own. An anchor that does
        // not decode is skipped.
        if (anchor.handle) X509_STORE_add_cert(store, anchor.handle);
    }
    X509_STORE_set_default_paths(store);
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    if (at) X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), static_cast<time_t>(*at));
    ERR_clear_error();
    return store;
}

}  // namespace korvane::longterm
