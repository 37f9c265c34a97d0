// What a certificate allows: its validity period and its key usage bits.
#include <openssl/asn1.h>

#include <cstring>

#include "file_time.h"
#include "korvane_platform.h"
#include "seam.h"

namespace seam = korvane::seam;
using korvane::crypt::FileTimeOf;
using korvane::crypt::TicksOf;

namespace {

constexpr const char *kKeyUsageOid = "2.5.29.15";

const CERT_EXTENSION *FindExtension(const CERT_INFO &info, const char *oid) {
    for (DWORD i = 0; i < info.cExtension; ++i)
        if (info.rgExtension[i].pszObjId && std::strcmp(info.rgExtension[i].pszObjId, oid) == 0)
            return &info.rgExtension[i];
    return nullptr;
}

}  // namespace

extern "C" LONG CertVerifyTimeValidity(FILETIME *pTimeToVerify, PCERT_INFO pCertInfo) {
    seam::Check("CertVerifyTimeValidity");
    if (!pCertInfo) return 0;
    const long long at = TicksOf(pTimeToVerify ? *pTimeToVerify : FileTimeOf(std::time(nullptr)));
    if (at < TicksOf(pCertInfo->NotBefore)) return -1;
    if (at > TicksOf(pCertInfo->NotAfter)) return 1;
    return 0;
}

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
    if (cbKeyUsage) std::memset(pbKeyUsage, 0, cbKeyUsage);
    const int length = ASN1_STRING_length(bits);
    const unsigned char *data = ASN1_STRING_get0_data(bits);
    for (DWORD i = 0; i < cbKeyUsage && static_cast<int>(i) < length; ++i) pbKeyUsage[i] = data[i];
    ASN1_BIT_STRING_free(bits);
    return TRUE;
}
