// CertGetNameStringA: a certificate's subject or issuer as text.
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "cert_context.h"

namespace korvane::crypt {
namespace {

// Text of the first entry with this attribute type; -1 starts the search before entry 0. Absent
// and unconvertible values both come back empty, so SimpleDisplayName moves on to its next choice.
std::string EntryText(X509_NAME *name, int nid) {
    int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return {};
    ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) return {};
    std::string text(reinterpret_cast<char *>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

// The platform's simple display name: the first of these attributes present.
std::string SimpleDisplayName(X509_NAME *name) {
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress}) {
        std::string text = EntryText(name, nid);
        if (!text.empty()) return text;
    }
    return {};
}

// All attributes, most significant last, as "CN=..., O=..., C=...".
std::string RdnName(X509_NAME *name) {
    BIO *out = BIO_new(BIO_s_mem());
    if (!out) return {};
    // The separator is a multi-bit field, so the RFC 2253 value is cleared before another is put
    // in. Without the MSB escape, UTF-8 letters come out as they are instead of as \XX sequences.
    X509_NAME_print_ex(out, name, 0, (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC);
    char *data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    // The data belongs to the BIO and has no NUL, so it is copied by length before BIO_free.
    std::string text(data, static_cast<std::size_t>(n > 0 ? n : 0));
    BIO_free(out);
    return text;
}

}  // namespace
}  // namespace korvane::crypt

// A context that is not recognised, or another name type, leaves the text empty and returns 1.
extern "C" DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void *pvTypePara,
                                    LPSTR pszNameString, DWORD cchNameString) {
    (void)pvTypePara;
    std::string text;
    if (X509 *x = korvane::crypt::CertX509(pCertContext)) {
        X509_NAME *name = (dwFlags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x) : X509_get_subject_name(x);
        if (dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE) text = korvane::crypt::SimpleDisplayName(name);
        else if (dwType == CERT_NAME_RDN_TYPE) text = korvane::crypt::RdnName(name);
    }
    // The count includes the NUL; an empty name is the single NUL.
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!pszNameString || cchNameString == 0) return needed;
    // Cuts the text to fit: "Example CA" needs 11, so a buffer of 6 receives "Examp" and the call
    // returns 6.
    const DWORD n = needed <= cchNameString ? needed - 1 : cchNameString - 1;
    std::memcpy(pszNameString, text.data(), n);
    pszNameString[n] = '\0';
    return n + 1;
}
