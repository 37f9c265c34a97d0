// Detached CAdES signatures (CAdES-B, and PAdES B-B for a PDF's ranges) made
// with the platform's message calls: a SHA-2 digest, the signed attributes
// content-type, message-digest (both added by the platform) and
// signing-certificate-v2 over the signer's certificate, optionally
// signing-time, and the signer's chain among the message's certificates. The
// content is streamed; the message never holds it. The library's exports stay
// as they are (SHA-1, no attributes): this is the tool's second signing path.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane.h"

namespace korvane::profiles {

using Bytes = std::vector<std::uint8_t>;

enum class DigestAlgorithm { kSha256, kSha384, kSha512 };

// "sha256", "sha384", "sha512"; null for anything else.
std::optional<DigestAlgorithm> DigestNamed(const std::string &name);
const char *DigestName(DigestAlgorithm digest);

// Why a signature could not be made, with the platform's last error.
class ProfileError : public std::runtime_error {
public:
    ProfileError(const std::string &what, DWORD error) : std::runtime_error(what), error_(error) {}
    DWORD error() const { return error_; }

private:
    DWORD error_;
};

struct CadesOptions {
    DigestAlgorithm digest = DigestAlgorithm::kSha256;
    // CAdES puts the signing time among the signed attributes; PAdES puts it
    // in the signature dictionary's /M instead.
    std::optional<std::int64_t> signingTime;
    std::vector<Bytes> chain;  // further certificates for the message, DER
    const char *pin = nullptr;  // a token's PIN, handed to the key once
};

class CadesSignature {
public:
    // Opens the message: PKCS #1 v1.5 for an RSA key, RSA-PSS for an RSA-PSS
    // key, ECDSA for an EC key. ProfileError when the key cannot be reached,
    // is of a type this path cannot sign with (it names the type), or the PIN
    // is refused.
    CadesSignature(PCCERT_CONTEXT signer, const CadesOptions &options);
    ~CadesSignature();
    CadesSignature(const CadesSignature &) = delete;
    CadesSignature &operator=(const CadesSignature &) = delete;

    void Update(const std::uint8_t *data, std::size_t size);
    // The DER ContentInfo; ProfileError when the platform cannot sign.
    Bytes Finish();

private:
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key_ = 0;
    BOOL releaseKey_ = FALSE;
    HCRYPTMSG message_ = nullptr;
    HCRYPTPROV sha2Key_ = 0;  // the key through a provider with SHA-2, when its own has none
};

// The certificate's key type in words: "RSA", "RSA-PSS", "EC (ECDSA) P-256"
// (P-384, P-521, or the curve's identifier), or the key's identifier.
std::string KeyTypeName(PCCERT_CONTEXT certificate);
// An RSA key with the rsaEncryption identifier: the one the exports sign with.
bool IsPlainRsaKey(PCCERT_CONTEXT certificate);

// The DER value of a signing-certificate-v2 attribute naming `certificate`.
Bytes SigningCertificateV2(PCCERT_CONTEXT certificate, DigestAlgorithm digest);

// The certificates that chain `signer` to its issuers, found among
// `candidates` (DER), from the signer's issuer on, the signer not included.
std::vector<Bytes> ChainOf(PCCERT_CONTEXT signer, const std::vector<Bytes> &candidates);

// Room for the DER message: the signer's, its chain's certificates, the
// signed attributes and the fixed fields, with a margin.
std::size_t CadesRoom(PCCERT_CONTEXT signer, const std::vector<Bytes> &chain);

}  // namespace korvane::profiles
