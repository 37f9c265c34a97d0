// Keys and certificates made in the test with OpenSSL: signer identities,
// their DER certificates and PKCS#12 files.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace korvane::test {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

enum class KeyType { Rsa2048, Rsa1024, EcP256, EcP384 };

struct IdentityOptions {
    std::string commonName = "Korvane Test Signer";
    KeyType keyType = KeyType::Rsa2048;
    long serial = 0x1234;
    // Issuer name; empty: self-signed under commonName.
    std::string issuerCommonName;
    const EVP_PKEY *reuseKey = nullptr;  // sign this key's certificate instead of a new key
};

struct Identity {
    Pkey key;
    Cert cert;
    Bytes certDer() const;
    // PKCS#12 with the key and the certificate under the password.
    Bytes pkcs12(const std::string &password) const;
    std::string keyPem() const;
    std::string certPem() const;
};

Identity MakeIdentity(const IdentityOptions &options = {});
Pkey MakeKey(KeyType type);

// Writes the identity's PEM files (key.pem, cert.pem) into the folder; returns
// the two paths.
std::pair<std::string, std::string> WritePem(const TempDir &dir, const Identity &id,
                                             const std::string &prefix = "");

// Runs a shell command; its exit status, and its standard output in *out.
int Run(const std::string &command, std::string *out = nullptr);

}  // namespace korvane::test
