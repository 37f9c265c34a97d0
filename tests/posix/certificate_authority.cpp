// A small certificate authority for the chain suites: see certificate_authority.h.
#include "posix/certificate_authority.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace korvane::test {
namespace {

// The length of -1 lets OpenSSL measure the null-terminated string, and the location of -1 with
// set 0 appends the entry as an RDN of its own.
void AddName(X509_NAME *name, const std::string &commonName) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
}

// An empty value adds nothing, which is how a spec leaves an extension out. The context names
// issuer and subject because "hash" is computed from the subject's key and "keyid" is read from
// the issuer's certificate.
void AddExtension(X509 *cert, X509 *issuer, int nid, const std::string &value) {
    if (value.empty()) return;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension) throw std::runtime_error("bad extension " + value);
    // The certificate takes a copy, so the extension is freed here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

Issued Issue(const CertificateSpec &spec, const Issued *issuer) {
    Issued out;
    out.key = MakeKey(KeyType::EcP256);  // quick to make
    out.cert.reset(X509_new());
    X509 *x = out.cert.get();
    // Without an issuer the certificate is its own signer, so its names and extensions are read
    // back from x while it is being filled.
    X509 *signer = issuer ? issuer->cert.get() : x;
    // The field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    ASN1_TIME_set(X509_getm_notBefore(x), spec.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(x), spec.notAfter);
    X509_set_pubkey(x, out.key.get());
    AddName(X509_get_subject_name(x), spec.commonName);
    // The subject must be set first: for a self-signed certificate this copies x's own subject.
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    AddExtension(x, signer, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // Only a CA gets a default key usage; an end-entity spec that leaves it empty gets no
    // extension.
    AddExtension(x, signer, NID_key_usage,
                 spec.keyUsage.empty() && spec.ca ? "critical,keyCertSign,cRLSign" : spec.keyUsage);
    AddExtension(x, signer, NID_ext_key_usage, spec.extendedKeyUsage);
    // This needs the public key set above, and must come before the authority key identifier,
    // which a self-signed certificate takes from itself.
    AddExtension(x, signer, NID_subject_key_identifier, "hash");
    AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    EVP_PKEY *signingKey = issuer ? issuer->key.get() : out.key.get();
    // The signature covers all the fields, so signing comes last.
    if (X509_sign(x, signingKey, EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
    return out;
}

Bytes SignedMessage(const Issued &leaf, const std::vector<const Issued *> &extra, const std::string &content) {
    STACK_OF(X509) *certs = sk_X509_new_null();
    for (const Issued *c : extra) sk_X509_push(certs, c->cert.get());
    BIO *data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo *cms =
        CMS_sign(leaf.cert.get(), leaf.key.get(), certs, data, CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP);
    BIO_free(data);
    // This frees the stack alone; the certificates stay owned by their Issued.
    sk_X509_free(certs);
    if (!cms) throw std::runtime_error("CMS_sign failed");
    int n = i2d_CMS_ContentInfo(cms, nullptr);
    Bytes bytes(static_cast<std::size_t>(n));
    // The first i2d call only measures. The second advances the pointer it is given, hence a copy
    // of data().
    unsigned char *p = bytes.data();
    i2d_CMS_ContentInfo(cms, &p);
    CMS_ContentInfo_free(cms);
    return bytes;
}

// The tm fields count years from 1900 and months from 0, so June 2020 becomes 120 and 5. timegm
// reads them as UTC whatever the local time zone is.
std::time_t UtcTime(int year, int month, int day) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    return timegm(&parts);
}

}  // namespace korvane::test
