// A key handle that signs with SHA-2 where the provider a key came in cannot
// (NTE_BAD_ALGID): each system's own, chosen by the build.
#pragma once

#include "korvane.h"

namespace korvane::profiles {

// On Windows: the same key container opened in the RSA/AES provider
// (PROV_RSA_AES), which hashes SHA-256/384/512, for a key of one of the
// older RSA providers (PROV_RSA_FULL, where a PKCS#12 import puts it), taken
// only when its public key is the certificate's. The caller releases it with
// CryptReleaseContext. 0 when there is none; the Linux platform's keys sign
// SHA-2 as they are.
HCRYPTPROV Sha2KeyFor(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD keySpec, PCCERT_CONTEXT signer);

}  // namespace korvane::profiles
