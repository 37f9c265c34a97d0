// What a certificate allows: its validity period, its key usage bits and
// its extended key usage purposes.
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_time.h"
#include "korvane_platform.h"
#include "seam.h"

namespace seam = korvane::seam;
using korvane::crypt::FileTimeOf;
using korvane::crypt::TicksOf;

namespace {

constexpr const char *kKeyUsageOid = "2.5.29.15";
constexpr const char *kEnhancedKeyUsageOid = "2.5.29.37";

// The first extension with this identifier, borrowed from `info`; null when there is none. Entries
// without an identifier are skipped.
const CERT_EXTENSION *FindExtension(const CERT_INFO &info, const char *oid) {
    for (DWORD i = 0; i < info.cExtension; ++i)
        if (info.rgExtension[i].pszObjId && std::strcmp(info.rgExtension[i].pszObjId, oid) == 0)
            return &info.rgExtension[i];
    return nullptr;
}

}  // namespace

// Returns -1 before the period, 1 after it and 0 within it. Both ends count as valid, and a null
// time means now.
extern "C" LONG CertVerifyTimeValidity(FILETIME *pTimeToVerify, PCERT_INFO pCertInfo) {
    seam::Check("CertVerifyTimeValidity");
    if (!pCertInfo) return 0;
    const long long at = TicksOf(pTimeToVerify ? *pTimeToVerify : FileTimeOf(std::time(nullptr)));
    if (at < TicksOf(pCertInfo->NotBefore)) return -1;
    if (at > TicksOf(pCertInfo->NotAfter)) return 1;
    return 0;
}

// FALSE has two meanings that only the last error tells apart: ERROR_SUCCESS when the certificate
// has no key usage extension, another code for a real failure.
extern "C" BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE *pbKeyUsage,
                                        DWORD cbKeyUsage) {
    (void)dwCertEncodingType;
    if (seam::Check("CertGetIntendedKeyUsage") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!pCertInfo || (cbKeyUsage && !pbKeyUsage)) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    const CERT_EXTENSION *extension = FindExtension(*pCertInfo, kKeyUsageOid);
    if (!extension) {
        SetLastError(ERROR_SUCCESS);  // no extension: every usage is allowed
        return FALSE;
    }
    const unsigned char *p = extension->Value.pbData;
    ASN1_BIT_STRING *bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(extension->Value.cbData));
    if (!bits) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    // Clearing first leaves zeros in the bytes the certificate does not supply. An extension value
    // of 03 02 05 A0 holds the single byte A0, so a two-byte buffer ends up as A0 00.
    if (cbKeyUsage) std::memset(pbKeyUsage, 0, cbKeyUsage);
    const int length = ASN1_STRING_length(bits);
    const unsigned char *data = ASN1_STRING_get0_data(bits);
    for (DWORD i = 0; i < cbKeyUsage && static_cast<int>(i) < length; ++i) pbKeyUsage[i] = data[i];
    ASN1_BIT_STRING_free(bits);
    return TRUE;
}

// Meant to be called twice: with a null `pUsage` it reports the size needed, then it fills a
// buffer of at least that size. Structure, pointers and texts share that one buffer, so the caller
// has a single block to free.
extern "C" BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage,
                                        DWORD *pcbUsage) {
    if (seam::Check("CertGetEnhancedKeyUsage") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!pCertContext || !pCertContext->pCertInfo || !pcbUsage || dwFlags != CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    const CERT_EXTENSION *extension = FindExtension(*pCertContext->pCertInfo, kEnhancedKeyUsageOid);
    if (!extension) {
        SetLastError(CRYPT_E_NOT_FOUND);  // no extension: every purpose is allowed
        return FALSE;
    }
    const unsigned char *p = extension->Value.pbData;
    EXTENDED_KEY_USAGE *purposes = d2i_EXTENDED_KEY_USAGE(nullptr, &p, static_cast<long>(extension->Value.cbData));
    if (!purposes) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return FALSE;
    }
    std::vector<std::string> oids;
    for (int i = 0; i < sk_ASN1_OBJECT_num(purposes); ++i) {
        char text[128] = "";
        // The 1 asks for dotted-decimal text. Identifiers that do not convert are left out, so the
        // count reported later is that of `oids`.
        if (OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(purposes, i), 1) > 0) oids.emplace_back(text);
    }
    sk_ASN1_OBJECT_pop_free(purposes, ASN1_OBJECT_free);
    // The structure, the pointers, then the texts they point at.
    DWORD needed = static_cast<DWORD>(sizeof(CERT_ENHKEY_USAGE) + oids.size() * sizeof(LPSTR));
    // One more byte per text for its NUL. With 64-bit pointers, the single purpose
    // "1.3.6.1.5.5.7.3.1" takes 16 for the structure, 8 for its pointer and 18 for the text, 42 in
    // all.
    for (const std::string &oid : oids) needed += static_cast<DWORD>(oid.size() + 1);
    if (!pUsage) {
        *pcbUsage = needed;
        return TRUE;
    }
    // The size goes back to the caller here too, so it can retry with a larger buffer; `pUsage`
    // has not been written to yet.
    if (*pcbUsage < needed) {
        *pcbUsage = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    BYTE *base = reinterpret_cast<BYTE *>(pUsage);
    // The structure contains a pointer, so its size is a multiple of pointer alignment and the
    // array can follow directly. The texts come last because characters need no alignment.
    LPSTR *pointers = reinterpret_cast<LPSTR *>(base + sizeof(CERT_ENHKEY_USAGE));
    char *texts = reinterpret_cast<char *>(pointers + oids.size());
    pUsage->cUsageIdentifier = static_cast<DWORD>(oids.size());
    // An extension that lists no purposes gives a count of 0 and a null array, yet the call
    // succeeds; that differs from a missing extension, which fails with CRYPT_E_NOT_FOUND.
    pUsage->rgpszUsageIdentifier = oids.empty() ? nullptr : pointers;
    for (std::size_t i = 0; i < oids.size(); ++i) {
        std::memcpy(texts, oids[i].c_str(), oids[i].size() + 1);
        // These addresses lie inside the caller's buffer, so a byte copy of the buffer would still
        // point into the original.
        pointers[i] = texts;
        texts += oids[i].size() + 1;
    }
    *pcbUsage = needed;
    return TRUE;
}
