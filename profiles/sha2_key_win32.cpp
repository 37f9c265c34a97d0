// On Windows: the key container opened again in the RSA/AES provider (sha2_key.h).
#include "sha2_key.h"

#include <string>
#include <vector>

#include "platform_hash.h"

namespace korvane::profiles {
namespace {

bool DwordParam(HCRYPTPROV provider, DWORD param, DWORD &value) {
    DWORD size = sizeof value;
    return CryptGetProvParam(provider, param, reinterpret_cast<BYTE *>(&value), &size, 0) != FALSE;
}

bool PublicKeyIs(HCRYPTPROV provider, DWORD keySpec, PCCERT_CONTEXT signer) {
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, nullptr, &size) || size == 0) return false;
    std::vector<BYTE> block(size);
    auto *info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(block.data());
    return CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, info, &size) &&
           CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &signer->pCertInfo->SubjectPublicKeyInfo);
}

}  // namespace

HCRYPTPROV Sha2KeyFor(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD keySpec, PCCERT_CONTEXT signer) {
    DWORD type = 0;
    if (keySpec == CERT_NCRYPT_KEY_SPEC || !DwordParam(key, PP_PROVTYPE, type) || type != PROV_RSA_FULL) return 0;
    DWORD size = 0;
    if (!CryptGetProvParam(key, PP_CONTAINER, nullptr, &size, 0) || size == 0) return 0;
    std::string container(size, '\0');
    if (!CryptGetProvParam(key, PP_CONTAINER, reinterpret_cast<BYTE *>(container.data()), &size, 0)) return 0;
    container.resize(container.find('\0') == std::string::npos ? container.size() : container.find('\0'));
    DWORD keyset = 0;
    const DWORD machine = DwordParam(key, PP_KEYSET_TYPE, keyset) ? keyset & CRYPT_MACHINE_KEYSET : 0;
    Provider aes;
    if (!CryptAcquireContextA(&aes.handle, container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES,
                              CRYPT_SILENT | machine))
        return 0;
    // A container name may be shared (Wine keeps every import's key in one):
    // the key must be the certificate's.
    if (!PublicKeyIs(aes.handle, keySpec, signer)) return 0;
    const HCRYPTPROV out = aes.handle;
    aes.handle = 0;
    return out;
}

}  // namespace korvane::profiles
