// What a verified signature is made of: see signature_profile.h.
#include "signature_profile.h"

#include <cstddef>
#include <cstring>

#include "der.h"
#include "oids.h"
#include "owned_handle.h"
#include "platform_hash.h"
#include "unsigned_attributes.h"

namespace korvane::validation {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
using profiles::oids::kSigningCertificate;
using profiles::oids::kSigningCertificateV2;
using profiles::oids::kSigningTime;

// One row of either table below; the attribute rows leave algorithm at 0, since an attribute has
// no hash of its own.
struct Named {
    const char *oid;
    const char *name;
    ALG_ID algorithm;  // for digests
};

// SHA-1 has two rows because the second identifier is sha1WithRSAEncryption, a signature algorithm
// that can stand where a digest is expected. Both must yield the name "sha1", the exact text
// WeakDigest compares with.
constexpr Named kDigests[] = {
    {"1.3.14.3.2.26", "sha1", CALG_SHA1},          {"1.2.840.113549.1.1.5", "sha1", CALG_SHA1},
    {"2.16.840.1.101.3.4.2.1", "sha256", CALG_SHA_256}, {"2.16.840.1.101.3.4.2.2", "sha384", CALG_SHA_384},
    {"2.16.840.1.101.3.4.2.3", "sha512", CALG_SHA_512},
};
constexpr Named kAttributes[] = {
    {profiles::oids::kContentType, "content-type", 0},
    {profiles::oids::kMessageDigest, "message-digest", 0},
    {kSigningTime, "signing-time", 0},
    {kSigningCertificate, "signing-certificate", 0},
    {kSigningCertificateV2, "signing-certificate-v2", 0},
    {profiles::oids::kSignatureTimeStamp, "signature-time-stamp", 0},
};

template <std::size_t N>
const Named *Find(const Named (&table)[N], const char *oid) {
    // Linear search by exact text; oid goes to strcmp, so callers rule out null first.
    for (const Named &entry : table)
        if (std::strcmp(entry.oid, oid) == 0) return &entry;
    return nullptr;
}

// Drops the BOOL that CryptMsgClose returns, giving a plain function whose address can be the
// template argument of Owned.
void CloseMessage(HCRYPTMSG message) { CryptMsgClose(message); }

// The first signer's digest algorithm identifier: as the platform answers,
// else as the encoding says (platforms that answer only the whole signer
// information).
std::string DigestOid(HCRYPTMSG message, const std::vector<unsigned char> &encoded) {
    DWORD size = 0;
    if (CryptMsgGetParam(message, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, nullptr, &size) && size > 0) {
        // The platform writes a structure holding pointers, so the block is made of max_align_t
        // units rather than bytes. The + 1 rounds up: with 16-byte units, a size of 40 gives 40 /
        // 16 + 1 = 3 units, 48 bytes.
        std::vector<std::max_align_t> block(size / sizeof(std::max_align_t) + 1);
        // pszObjId is text the platform placed for this structure, so it is copied into the
        // returned string before block is destroyed.
        if (CryptMsgGetParam(message, CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0, block.data(), &size))
            if (const char *oid = reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER *>(block.data())->pszObjId)
                return oid;
    }
    return profiles::SignerDigestOid(encoded);
}

// One parameter of the first signer, in a block of its own.
std::vector<BYTE> SignerParam(HCRYPTMSG message, DWORD type) {
    DWORD size = 0;
    // The first call only asks for the size. A parameter the message lacks and a failed call both
    // end as an empty block, which is what ReadSignatureProfile tests for.
    if (!CryptMsgGetParam(message, type, 0, nullptr, &size) || size == 0) return {};
    std::vector<BYTE> block(size);
    if (!CryptMsgGetParam(message, type, 0, block.data(), &size)) return {};
    return block;
}

using profiles::der::ElementAt;

// The first certificate hash a signing-certificate(-v2) value names, and the
// digest it was made with.
std::optional<std::pair<ALG_ID, std::vector<BYTE>>> NamedHash(const CRYPT_ATTR_BLOB &value, bool v2) {
    const BYTE *der = value.pbData;
    const std::size_t size = value.cbData;
    // Offsets are absolute within the value: content steps into an element, end steps past it.
    // Each step runs only if the one before found an element, so a malformed value ends in
    // nullopt.
    auto outer = ElementAt(der, 0, size);                                   // SigningCertificate(V2)
    auto certs = outer ? ElementAt(der, outer->content, size) : std::nullopt;  // SEQUENCE OF ESSCertID(v2)
    auto first = certs ? ElementAt(der, certs->content, size) : std::nullopt;
    auto item = first ? ElementAt(der, first->content, size) : std::nullopt;
    if (!item) return std::nullopt;
    // DER omits a default value, so a v2 entry made with SHA-256 normally starts directly with the
    // hash, as a v1 entry does. Only a leading SEQUENCE (0x30) announces an algorithm.
    ALG_ID algorithm = v2 ? CALG_SHA_256 : CALG_SHA1;
    if (v2 && item->tag == 0x30) {  // a hash algorithm other than the default SHA-256
        auto oid = ElementAt(der, item->content, size);
        if (!oid || oid->tag != 0x06) return std::nullopt;
        const BYTE sha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
        const BYTE sha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
        const BYTE sha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
        auto is = [&](const BYTE *bytes) {
            // The length is compared first, so memcmp never reads past a shorter identifier.
            return oid->length() == 9 && std::memcmp(der + oid->content, bytes, 9) == 0;
        };
        if (is(sha384)) algorithm = CALG_SHA_384;
        else if (is(sha512)) algorithm = CALG_SHA_512;
        else if (!is(sha256)) return std::nullopt;
        // Steps over the whole algorithm identifier, parameters included, to the hash behind it.
        item = ElementAt(der, item->end, size);
    }
    if (!item || item->tag != 0x04) return std::nullopt;
    return std::pair{algorithm, std::vector<BYTE>(der + item->content, der + item->end)};
}

std::vector<BYTE> CertificateHash(PCCERT_CONTEXT certificate, ALG_ID algorithm) {
    return profiles::HashOf(algorithm, certificate->pbCertEncoded, certificate->cbCertEncoded).value_or(std::vector<BYTE>{});
}

// UTCTime or GeneralizedTime (Z only) as seconds since 1970.
std::optional<std::int64_t> TimeOf(const CRYPT_ATTR_BLOB &value) {
    auto element = ElementAt(value.pbData, 0, value.cbData);
    if (!element || (element->tag != 0x17 && element->tag != 0x18)) return std::nullopt;
    const std::string text(reinterpret_cast<const char *>(value.pbData + element->content), element->length());
    const std::size_t yearDigits = element->tag == 0x17 ? 2 : 4;
    // Ten digits must follow the year, which keeps every read below inside the text. A UTCTime
    // without seconds, YYMMDDHHMMZ, has 11 characters where 12 are needed and is refused.
    if (text.size() < yearDigits + 10 || text.back() != 'Z') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t count) {
        int n = 0;
        for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (text[i] - '0');
        return n;
    };
    int year = number(0, yearDigits);
    // Two-digit years pivot at 50: 49 is 2049, 50 is 1950.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    const int month = number(yearDigits, 2), day = number(yearDigits + 2, 2);
    // Days from the civil date (1970-01-01 is day 0).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    // The year is counted from March, so a leap day falls at its end and needs no special case.
    // For 1970-01-01, y is 1969, era 4, yearOfEra 369 and dayOfYear 306; dayOfEra is then 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
    // Seconds are read as two digits, so a fraction in a GeneralizedTime is dropped.
    return days * 86400 + number(yearDigits + 4, 2) * 3600 + number(yearDigits + 6, 2) * 60 +
           number(yearDigits + 8, 2);
}

}  // namespace

std::optional<SignatureProfile> ReadSignatureProfile(const std::vector<unsigned char> &message,
                                                     PCCERT_CONTEXT signer) {
    Owned<HCRYPTMSG, &CloseMessage> decoder;
    decoder.handle = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    // The message goes in whole as the final piece; the detached content is not supplied, as only
    // the signer's attributes are read here.
    if (!decoder.handle || !CryptMsgUpdate(decoder.handle, message.data(), static_cast<DWORD>(message.size()), TRUE))
        return std::nullopt;
    SignatureProfile profile;
    // Records only that a timestamp attribute is present; its token is not checked here.
    profile.signatureTimestamp =
        !profiles::UnsignedAttributeValues(message, profiles::kSignatureTimeStampOid).empty();
    const std::string oid = DigestOid(decoder.handle, message);
    const Named *digest = oid.empty() ? nullptr : Find(kDigests, oid.c_str());
    // A digest outside the table keeps its dotted identifier as its name.
    profile.digestAlgorithm = digest ? digest->name : oid;
    const std::vector<BYTE> block = SignerParam(decoder.handle, CMSG_SIGNER_AUTH_ATTR_PARAM);
    if (block.empty()) return profile;  // no signed attributes
    // The attribute structures point into block, which must therefore outlive the loop.
    const auto &attributes = *reinterpret_cast<const CRYPT_ATTRIBUTES *>(block.data());
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const CRYPT_ATTRIBUTE &attribute = attributes.rgAttr[i];
        if (!attribute.pszObjId) continue;
        const Named *named = Find(kAttributes, attribute.pszObjId);
        profile.signedAttributes.push_back(named ? named->name : attribute.pszObjId);
        // An attribute without values is still listed by name, but has no rgValue[0] to read.
        if (attribute.cValue == 0) continue;
        if (std::strcmp(attribute.pszObjId, kSigningTime) == 0) profile.signingTime = TimeOf(attribute.rgValue[0]);
        const bool v2 = std::strcmp(attribute.pszObjId, kSigningCertificateV2) == 0;
        if (v2 || std::strcmp(attribute.pszObjId, kSigningCertificate) == 0) {
            const auto hash = NamedHash(attribute.rgValue[0], v2);
            // kOther covers both a hash of another certificate and a value NamedHash could not
            // read.
            profile.signingCertificate = hash && CertificateHash(signer, hash->first) == hash->second
                                             ? SignatureProfile::Binding::kMatches
                                             : SignatureProfile::Binding::kOther;
        }
    }
    return profile;
}

std::string ProfileName(const SignatureProfile &profile, const std::string &subFilter) {
    // Tested first, so a signature without a signing-certificate attribute is "PKCS #7" whatever
    // its subfilter or timestamp. A binding of kOther still gets a PAdES or CAdES name.
    if (profile.signingCertificate == SignatureProfile::Binding::kNone) return "PKCS #7";
    if (subFilter == "/ETSI.CAdES.detached") return profile.signatureTimestamp ? "PAdES B-T" : "PAdES B-B";
    return profile.signatureTimestamp ? "CAdES-T" : "CAdES-B";
}

bool WeakDigest(const SignatureProfile &profile, std::optional<std::int64_t> signedAt) {
    constexpr std::int64_t kEndOf2016 = 1483228800;  // 2017-01-01T00:00:00Z
    // An unknown time counts as the limit itself, so SHA-1 without a time is weak. 1483228799 is
    // still accepted, 1483228800 is not.
    return profile.digestAlgorithm == "sha1" && signedAt.value_or(kEndOf2016) >= kEndOf2016;
}

ALG_ID DigestAlgorithmOf(const std::string &oid) {
    for (const Named &digest : kDigests)
        if (oid == digest.oid) return digest.algorithm;
    // 0 tells the caller that the identifier is not in the table.
    return 0;
}

}  // namespace korvane::validation
