// The object identifiers that more than one room names: signed attributes,
// key types and extended key usages.
#pragma once

namespace korvane::profiles::oids {

inline constexpr const char *kContentType = "1.2.840.113549.1.9.3";
inline constexpr const char *kMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char *kSigningTime = "1.2.840.113549.1.9.5";
inline constexpr const char *kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
inline constexpr const char *kSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";
inline constexpr const char *kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

inline constexpr const char *kRsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr const char *kRsaPss = "1.2.840.113549.1.1.10";
inline constexpr const char *kEcPublicKey = "1.2.840.10045.2.1";

inline constexpr const char *kTimeStamping = "1.3.6.1.5.5.7.3.8";

}  // namespace korvane::profiles::oids
