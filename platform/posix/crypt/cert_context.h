// Certificate contexts: a reference-counted record per certificate that holds
// the encoded certificate, its decoded CERT_INFO (whose blobs point into the
// record) and the OpenSSL object. A context lives until its last reference is
// freed, whatever happened to the store it came from.
#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "handle_records.h"
#include "korvane_platform.h"

namespace korvane::crypt {

// Something kept with a context until its last reference goes, such as the
// private-key handle cached under CRYPT_ACQUIRE_CACHE_FLAG.
struct CertAttachment {
    virtual ~CertAttachment() = default;
};

struct CertRecord {
    CERT_CONTEXT context{};  // first: a PCCERT_CONTEXT is the record's address
    Tag tag = Tag::Cert;
    std::atomic<long> references{1};
    X509 *x509 = nullptr;
    std::vector<BYTE> encoded;
    CERT_INFO info{};
    // Storage that info's blobs point into.
    std::vector<BYTE> serial;  // little-endian, as the platform keeps it
    std::string signatureOid;
    std::vector<BYTE> signatureParameters;
    std::string publicKeyOid;
    std::vector<BYTE> publicKeyParameters;
    std::vector<BYTE> publicKey;
    std::vector<BYTE> issuer;
    std::vector<BYTE> subject;
    std::vector<std::string> extensionOids;
    std::vector<std::vector<BYTE>> extensionValues;
    std::vector<CERT_EXTENSION> extensions;
    // Released when the last reference goes, before the certificate itself.
    std::unique_ptr<CertAttachment> attachment;

    ~CertRecord();
};

// A new context for the DER certificate, with one reference; null (and the
// last error set) when the bytes are not a certificate.
PCCERT_CONTEXT MakeCertContext(const BYTE *der, DWORD size);
// A new context for an OpenSSL certificate (the object is not taken over).
PCCERT_CONTEXT MakeCertContext(X509 *cert);

CertRecord *CertRecordOf(PCCERT_CONTEXT context);  // null when it is no context of ours
X509 *CertX509(PCCERT_CONTEXT context);

// The platform's CERT_FIND_SUBJECT_CERT match: same issuer name (encoded bytes)
// and same serial number (as integers, padding ignored).
bool SameIssuerAndSerial(const CERT_INFO &a, const CERT_INFO &b);

// The certificate's key identifier: its subject key identifier extension,
// else the SHA-1 of its public key bits, as the platform computes it.
std::vector<BYTE> KeyIdentifierOf(const CERT_INFO &info);
// The platform's stand-in issuer for a signer named by key identifier: a
// Name of one attribute (szOID_KEYID_RDN) whose value is the identifier.
std::vector<BYTE> KeyIdAsIssuerName(const std::vector<BYTE> &keyId);
// CERT_FIND_SUBJECT_CERT: `wanted` names the certificate by issuer and
// serial number, or by key identifier through the stand-in issuer.
bool MatchesSubjectCert(const CERT_INFO &certificate, const CERT_INFO &wanted);

// A SubjectPublicKeyInfo as certificate contexts describe it: the
// algorithm's identifier as text, its parameters (DER, empty when absent)
// and the key's bits. False when the key cannot be read.
struct PublicKeyParts {
    std::string oid;
    std::vector<BYTE> parameters;
    std::vector<BYTE> key;
};
bool DescribePublicKey(X509_PUBKEY *publicKey, PublicKeyParts &out);

// Little-endian integer blob from big-endian DER content octets, and back.
std::vector<BYTE> ReverseBytes(const BYTE *data, std::size_t size);

}  // namespace korvane::crypt
