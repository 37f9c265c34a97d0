// Keys, certificates and PKCS#12 files made with OpenSSL: see test_identity.h.
#include "posix/test_identity.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

namespace korvane::test {
namespace {

// Takes over the BIO and frees it. The text is copied first, because the pointer refers to the
// BIO's own memory.
std::string BioText(BIO *bio) {
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

}  // namespace

Pkey MakeKey(KeyType type) {
    EVP_PKEY *key = nullptr;
    switch (type) {
        case KeyType::Rsa2048: key = EVP_RSA_gen(2048); break;
        case KeyType::Rsa1024: key = EVP_RSA_gen(1024); break;
        case KeyType::EcP256: key = EVP_EC_gen("P-256"); break;
        case KeyType::EcP384: key = EVP_EC_gen("P-384"); break;
    }
    // `key` is still null if OpenSSL failed or the type matched no case, so one check covers both.
    if (!key) throw std::runtime_error("key generation failed");
    return Pkey(key);
}

Identity MakeIdentity(const IdentityOptions &options) {
    Identity id;
    if (options.reuseKey) {
        // The Identity frees its key when it goes, so a reused key needs a reference of its own;
        // without it the caller's key would be released twice.
        EVP_PKEY_up_ref(const_cast<EVP_PKEY *>(options.reuseKey));
        id.key.reset(const_cast<EVP_PKEY *>(options.reuseKey));
    } else {
        id.key = MakeKey(options.keyType);
    }
    id.cert.reset(X509_new());
    X509 *x = id.cert.get();
    // The version field counts from zero, so 2 means an X.509 v3 certificate.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), options.serial);
    // Validity starts an hour in the past, so that a small clock difference does not make the
    // certificate not yet valid, and ends 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, id.key.get());
    X509_NAME *subject = X509_get_subject_name(x);
    // The first -1 takes the length from the terminating zero, the second appends the entry at the
    // end, and the 0 starts a new name component.
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(options.commonName.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Korvane Tests"), -1, -1, 0);
    X509_NAME *issuer = X509_NAME_new();
    // Without an issuer name the certificate is self-issued. With one, issuer and subject differ
    // although the signature is still made with the subject's own key, so it does not verify under
    // another issuer's key.
    const std::string &issuerName =
        options.issuerCommonName.empty() ? options.commonName : options.issuerCommonName;
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(issuerName.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Korvane Tests"), -1, -1, 0);
    X509_set_issuer_name(x, issuer);
    // X509_set_issuer_name stores a copy, so this one still has to be freed.
    X509_NAME_free(issuer);
    // Comes last, because the signature covers all the fields set above. The result is the
    // signature's size, so 0 or less means failure.
    if (X509_sign(x, id.key.get(), EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
    return id;
}

Bytes Identity::certDer() const {
    int n = i2d_X509(cert.get(), nullptr);
    Bytes out(static_cast<std::size_t>(n));
    // i2d_X509 moves the pointer it is given, so it gets a copy and `out` keeps its start. The
    // call above with null only measures.
    unsigned char *p = out.data();
    i2d_X509(cert.get(), &p);
    return out;
}

Bytes Identity::pkcs12(const std::string &password) const {
    // The null and the zeros mean no further certificates and OpenSSL's defaults for encryption,
    // iteration counts and key type.
    PKCS12 *p12 = PKCS12_create(password.c_str(), "Korvane test", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0);
    if (!p12) throw std::runtime_error("PKCS12_create failed");
    int n = i2d_PKCS12(p12, nullptr);
    Bytes out(static_cast<std::size_t>(n));
    unsigned char *p = out.data();
    i2d_PKCS12(p12, &p);
    PKCS12_free(p12);
    return out;
}

std::string Identity::keyPem() const {
    BIO *bio = BIO_new(BIO_s_mem());
    // Writes the key unencrypted, so the openssl command can read it without asking for a
    // passphrase.
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return BioText(bio);
}

std::string Identity::certPem() const {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    return BioText(bio);
}

std::pair<std::string, std::string> WritePem(const TempDir &dir, const Identity &id, const std::string &prefix) {
    // The key's path comes first and the certificate's second. The prefix keeps the files of
    // several identities in one directory apart.
    return {dir.Write(prefix + "key.pem", id.keyPem()), dir.Write(prefix + "cert.pem", id.certPem())};
}

// Returns the command's exit status, or -1 when it could not be started or was ended by a signal.
// The command goes through a shell, so callers quote their paths.
int Run(const std::string &command, std::string *out) {
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // The output is read to its end first, even when the caller does not want it; a command with
    // more output than the pipe holds could otherwise not finish normally.
    int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvane::test
