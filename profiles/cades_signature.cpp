// The record that names the signature algorithm (RSA-PSS, ECDSA) needs the
// CMS fields of the signer's encoding record.
#define CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS
#include "cades_signature.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "der.h"
#include "oids.h"
#include "owned_handle.h"
#include "platform_hash.h"
#include "sha2_key.h"

namespace korvane::profiles {
namespace {

using oids::kEcPublicKey;
using oids::kRsaEncryption;
using oids::kRsaPss;
using oids::kSigningCertificateV2;
using oids::kSigningTime;

// Produces detached CMS signatures that carry the CAdES signing-certificate attribute, using the
// platform's CryptoAPI. The constructor chooses the signature algorithm from the certificate's key
// type, obtains the private key, encodes the signed attributes and opens the message. Update then
// streams the content into it, and a single Finish signs and returns the encoded message. The
// message and key handles live in the object until its destructor. Free functions beside the class
// name keys and digests, collect the issuer certificates and estimate the room a signature needs.
// Failed platform calls surface as ProfileError with the system's error code.
struct DigestKind {
    DigestAlgorithm digest;
    const char *name;
    const char *oid;
    ALG_ID algorithm;
    der::Bytes oidDer;  // the OBJECT IDENTIFIER, encoded
};

// Indexed by the enumerator's value, so the entries must stay in the order of DigestAlgorithm. The
// table is static, so the returned reference stays valid.
const DigestKind &KindOf(DigestAlgorithm digest) {
    static const DigestKind kKinds[] = {
        {DigestAlgorithm::kSha256, "sha256", szOID_NIST_sha256, CALG_SHA_256,
         {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
        {DigestAlgorithm::kSha384, "sha384", szOID_NIST_sha384, CALG_SHA_384,
         {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
        {DigestAlgorithm::kSha512, "sha512", szOID_NIST_sha512, CALG_SHA_512,
         {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
    };
    return kKinds[static_cast<int>(digest)];
}

// Reads the last error at the throw, so call it straight after the failing call, with no other
// platform call between.
[[noreturn]] void Fail(const std::string &what) { throw ProfileError(what, GetLastError()); }

Bytes DigestOf(DigestAlgorithm digest, const std::uint8_t *data, std::size_t size) {
    PlatformHash hash(KindOf(digest).algorithm);
    // Value is not asked for after a failed Update, so the last error still belongs to the first
    // failure.
    std::optional<Bytes> value = hash.Update(data, size) ? hash.Value() : std::nullopt;
    if (!value) Fail("the certificate cannot be hashed");  // while the hash is open: its last error
    return *value;
}

// Compares encoded bytes: two names that mean the same but are encoded differently do not match.
// The size test keeps memcmp away from the pointers of empty blobs.
bool SameBlob(const CRYPT_DATA_BLOB &a, const CRYPT_DATA_BLOB &b) {
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// The signature algorithm a key of the certificate's type signs with: null
// for PKCS #1 v1.5 (an RSA key), the key's own identifier for ECDSA (the
// platform takes the digest's ECDSA algorithm) and RSA-PSS; a refusal that
// names any other type.
const char *SignatureAlgorithmFor(PCCERT_CONTEXT signer) {
    const char *keyType = signer->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (keyType && std::strcmp(keyType, kRsaEncryption) == 0) return nullptr;
    if (keyType && (std::strcmp(keyType, kEcPublicKey) == 0 || std::strcmp(keyType, kRsaPss) == 0)) return keyType;
    throw ProfileError("the signer's key is " + KeyTypeName(signer) +
                           ", and this signing path signs with RSA (PKCS #1 v1.5 or PSS) and EC (ECDSA) keys only",
                       NTE_BAD_ALGID);
}

void FreeContext(PCCERT_CONTEXT context) { CertFreeCertificateContext(context); }
using Certificate = Owned<PCCERT_CONTEXT, &FreeContext>;

}  // namespace

// A key whose identifier is RSA-PSS gives false here, although it is an RSA key too.
bool IsPlainRsaKey(PCCERT_CONTEXT certificate) {
    const char *keyType = certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
    return keyType && std::strcmp(keyType, kRsaEncryption) == 0;
}

// An unknown type is returned as its dotted identifier, so a refusal can still say what the key
// is. An EC key on a curve outside the table is named without its curve.
std::string KeyTypeName(PCCERT_CONTEXT certificate) {
    const CRYPT_ALGORITHM_IDENTIFIER &algorithm = certificate->pCertInfo->SubjectPublicKeyInfo.Algorithm;
    const char *keyType = algorithm.pszObjId;
    if (!keyType) return "unnamed";
    if (std::strcmp(keyType, kRsaEncryption) == 0) return "RSA";
    if (std::strcmp(keyType, kRsaPss) == 0) return "RSA-PSS";
    if (std::strcmp(keyType, kEcPublicKey) != 0) return keyType;
    // The named curve, as the parameters' encoded OBJECT IDENTIFIER.
    static const struct {
        Bytes oid;
        const char *name;
    } kCurves[] = {{{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, "P-256"},
                   {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, "P-384"},
                   {{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}, "P-521"}};
    // The whole parameter block must equal a table entry; empty parameters match none.
    const Bytes parameters(algorithm.Parameters.pbData, algorithm.Parameters.pbData + algorithm.Parameters.cbData);
    for (const auto &curve : kCurves)
        if (parameters == curve.oid) return std::string("EC (ECDSA) ") + curve.name;
    return "EC (ECDSA)";
}

// The match is exact and case-sensitive: "sha256" is found, "SHA256" and "sha-256" give nullopt.
std::optional<DigestAlgorithm> DigestNamed(const std::string &name) {
    for (DigestAlgorithm digest : {DigestAlgorithm::kSha256, DigestAlgorithm::kSha384, DigestAlgorithm::kSha512})
        if (name == KindOf(digest).name) return digest;
    return std::nullopt;
}

const char *DigestName(DigestAlgorithm digest) { return KindOf(digest).name; }

// Binds the signature to one certificate by hashing its complete encoding, not just its key. The
// result is the attribute's value, ready to be placed in the signed attributes.
Bytes SigningCertificateV2(PCCERT_CONTEXT certificate, DigestAlgorithm digest) {
    using namespace der;
    const CERT_INFO &info = *certificate->pCertInfo;
    const Bytes hash = DigestOf(digest, certificate->pbCertEncoded, certificate->cbCertEncoded);
    const Bytes issuer(info.Issuer.pbData, info.Issuer.pbData + info.Issuer.cbData);
    // The issuer is already an encoded name and is wrapped as is. CERT_INFO keeps the serial
    // number little-endian while DER wants it big-endian: 0x1234 is stored as 34 12, so it has to
    // be reversed.
    const Bytes issuerSerial =
        Tlv(kSequence, Concat({Tlv(kSequence, Tlv(kDirectoryName, issuer)),
                               Tlv(kInteger, IntegerFromLittleEndian(info.SerialNumber.pbData, info.SerialNumber.cbData))}));
    // SHA-256 is the default hash algorithm, which DER leaves out.
    const Bytes algorithm =
        digest == DigestAlgorithm::kSha256 ? Bytes{} : Tlv(kSequence, KindOf(digest).oidDer);
    // The field order is fixed by the ASN.1 type: algorithm, hash, issuer and serial. For SHA-256
    // the first part is empty and adds no bytes.
    const Bytes certId = Tlv(kSequence, Concat({algorithm, Tlv(kOctetString, hash), issuerSerial}));
    // The inner sequence is the list of certificate identifiers, here with one entry; the outer
    // one is the attribute value itself.
    return Tlv(kSequence, Tlv(kSequence, certId));
}

// Walks upward from the signer by matching issuer names to subject names; it does not verify
// signatures. The result leaves out the signer and runs from its issuer to the top, whatever the
// candidates' order: for a signer issued by I, itself issued by a self-issued R, candidates {R, I}
// give {I, R}. Among candidates with the same subject the first one wins.
std::vector<Bytes> ChainOf(PCCERT_CONTEXT signer, const std::vector<Bytes> &candidates) {
    std::vector<Bytes> chain;
    Certificate current;
    // Takes a reference of its own, so releasing it leaves the caller's context intact.
    current.handle = CertDuplicateCertificateContext(signer);
    constexpr std::size_t kLongestChain = 10;
    while (chain.size() < kLongestChain) {
        const CERT_INFO &info = *current.handle->pCertInfo;
        if (SameBlob(info.Issuer, info.Subject)) break;  // self-issued: the top
        Certificate issuer;
        for (const Bytes &candidate : candidates) {
            PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                                  candidate.data(), static_cast<DWORD>(candidate.size()));
            // A candidate that does not parse is skipped and does not fail the whole search.
            if (!context) continue;
            // Besides the name match, a certificate already in the chain and the signer itself are
            // refused, so certificates that issued each other cannot make the walk circle.
            const bool issues = SameBlob(context->pCertInfo->Subject, info.Issuer) &&
                                std::find(chain.begin(), chain.end(), candidate) == chain.end() &&
                                !(candidate.size() == signer->cbCertEncoded &&
                                  std::memcmp(candidate.data(), signer->pbCertEncoded, candidate.size()) == 0);
            if (issues) {
                // The context now belongs to issuer; one that does not match is freed below.
                issuer.handle = context;
                chain.push_back(candidate);
                break;
            }
            CertFreeCertificateContext(context);
        }
        // With no issuer among the candidates, the part found so far is returned.
        if (!issuer.handle) break;
        // After the swap issuer holds the previous certificate and releases it at the end of the
        // pass.
        std::swap(current.handle, issuer.handle);
    }
    return chain;
}

// An estimate in bytes, not an exact size. Issuer and serial count twice because they appear in
// the signer's identifier and again in the signing-certificate attribute; the public key's length
// stands in for the signature's. A 1200-byte certificate with a 100-byte issuer, 16-byte serial,
// 270-byte key and no chain gives 1200 + 200 + 32 + 270 + 1536 = 3238.
std::size_t CadesRoom(PCCERT_CONTEXT signer, const std::vector<Bytes> &chain) {
    const CERT_INFO &info = *signer->pCertInfo;
    constexpr std::size_t kAttributesAndMargin = 1536;
    std::size_t room = signer->cbCertEncoded + 2 * info.Issuer.cbData + 2 * info.SerialNumber.cbData +
                       info.SubjectPublicKeyInfo.PublicKey.cbData + kAttributesAndMargin;
    for (const Bytes &certificate : chain) room += certificate.size();
    return room;
}

CadesSignature::CadesSignature(PCCERT_CONTEXT signer, const CadesOptions &options) {
    // Comes first, so an unsupported key type is refused before the private key is touched.
    const char *signatureAlgorithm = SignatureAlgorithmFor(signer);
    // EC and RSA-PSS keys are held by the newer key providers only.
    const DWORD acquire = CRYPT_ACQUIRE_CACHE_FLAG | (signatureAlgorithm ? CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG : 0);
    // The platform fills in the key specification, passed on to the signer record, and
    // releaseKey_, which tells whether this object must release the key. A cached key stays with
    // the certificate context.
    DWORD keySpec = 0;
    if (!CryptAcquireCertificatePrivateKey(signer, acquire, nullptr, &key_, &keySpec, &releaseKey_))
        Fail("the certificate's private key cannot be reached");
    if (options.pin &&
        !CryptSetProvParam(key_, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(options.pin), 0))
        Fail("the token refused the PIN");

    const DigestKind &kind = KindOf(options.digest);
    // The attribute blobs below point into these two buffers, so both must outlive the calls that
    // open the message.
    Bytes signingCertificate = SigningCertificateV2(signer, options.digest);
    Bytes signingTime = options.signingTime ? der::Time(*options.signingTime) : Bytes{};
    CRYPT_ATTR_BLOB values[2] = {{static_cast<DWORD>(signingCertificate.size()), signingCertificate.data()},
                                 {static_cast<DWORD>(signingTime.size()), signingTime.data()}};
    CRYPT_ATTRIBUTE attributes[2] = {{const_cast<LPSTR>(kSigningCertificateV2), 1, &values[0]},
                                     {const_cast<LPSTR>(kSigningTime), 1, &values[1]}};

    CMSG_SIGNER_ENCODE_INFO signerInfo;
    // Zeroed so that unset fields take their defaults: with SignerId zero in the longer record,
    // the signer is identified by the issuer and serial number in pCertInfo.
    std::memset(&signerInfo, 0, sizeof signerInfo);
    // Without a signature algorithm, the record the platform has always
    // taken, without the CMS fields.
    signerInfo.cbSize = signatureAlgorithm ? sizeof signerInfo : offsetof(CMSG_SIGNER_ENCODE_INFO, SignerId);
    signerInfo.HashEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(signatureAlgorithm);
    signerInfo.pCertInfo = signer->pCertInfo;
    signerInfo.hCryptProv = key_;
    signerInfo.dwKeySpec = keySpec;
    signerInfo.HashAlgorithm.pszObjId = const_cast<LPSTR>(kind.oid);
    // Without a signing time the count leaves out the second attribute, whose value is then empty.
    signerInfo.cAuthAttr = options.signingTime ? 2 : 1;
    signerInfo.rgAuthAttr = attributes;

    // The signer's certificate goes first, then the chain. The blobs refer to the callers' bytes
    // and do not copy them.
    std::vector<CERT_BLOB> certificates{{signer->cbCertEncoded, signer->pbCertEncoded}};
    for (const Bytes &certificate : options.chain)
        certificates.push_back({static_cast<DWORD>(certificate.size()), const_cast<BYTE *>(certificate.data())});
    CMSG_SIGNED_ENCODE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signerInfo;
    info.cCertEncoded = static_cast<DWORD>(certificates.size());
    info.rgCertEncoded = certificates.data();
    // Detached: the content passed to Update is hashed but does not appear in the message.
    message_ = CryptMsgOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info,
                                    nullptr, nullptr);
    // A provider without SHA-2 (0x80090008): the same key through one that has it.
    if (!message_ && GetLastError() == static_cast<DWORD>(NTE_BAD_ALGID) && !signatureAlgorithm &&
        (sha2Key_ = Sha2KeyFor(key_, keySpec, signer)) != 0) {
        // info points at signerInfo, so changing the provider here is enough for the second
        // attempt.
        signerInfo.hCryptProv = sha2Key_;
        message_ = CryptMsgOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, CMSG_SIGNED,
                                        &info, nullptr, nullptr);
    }
    if (!message_) {
        // Saved before the releases, which may change it. The destructor does not run when a
        // constructor throws, so the key handles are released here.
        const DWORD error = GetLastError();
        if (sha2Key_) CryptReleaseContext(sha2Key_, 0);
        if (releaseKey_) CryptReleaseContext(key_, 0);
        throw ProfileError("the platform cannot open a signed message with " + std::string(kind.name), error);
    }
}

CadesSignature::~CadesSignature() {
    // The message uses the keys, so it is closed before they are released.
    if (message_) CryptMsgClose(message_);
    if (sha2Key_) CryptReleaseContext(sha2Key_, 0);
    if (releaseKey_) CryptReleaseContext(key_, 0);
}

void CadesSignature::Update(const std::uint8_t *data, std::size_t size) {
    // CryptMsgUpdate takes a 32-bit length, so larger content goes in steps of 1 GiB: 2.5 GiB
    // takes three calls. Empty content makes no call.
    constexpr std::size_t kStep = 1u << 30;
    for (std::size_t done = 0; done < size;) {
        const auto step = static_cast<DWORD>(std::min(kStep, size - done));
        if (!CryptMsgUpdate(message_, data + done, step, FALSE)) Fail("the content cannot be hashed");
        done += step;
    }
}

Bytes CadesSignature::Finish() {
    // The final call carries no bytes; it ends the content and makes the signature, so a key that
    // refuses to sign shows up here. No Update may follow.
    if (!CryptMsgUpdate(message_, nullptr, 0, TRUE)) Fail("the key could not sign");
    DWORD size = 0;
    // The first query returns the size needed, the second fills the buffer.
    if (!CryptMsgGetParam(message_, CMSG_CONTENT_PARAM, 0, nullptr, &size) || size == 0)
        Fail("the signed message cannot be read out");
    Bytes message(size);
    if (!CryptMsgGetParam(message_, CMSG_CONTENT_PARAM, 0, message.data(), &size))
        Fail("the signed message cannot be read out");
    // The second call sets size to the bytes written, which may be fewer than first announced.
    message.resize(size);
    return message;
}

}  // namespace korvane::profiles
