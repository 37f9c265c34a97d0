// On Linux the platform's keys sign SHA-2 as they are: no other key handle (sha2_key.h).
#include "sha2_key.h"

namespace korvane::profiles {

HCRYPTPROV Sha2KeyFor(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, PCCERT_CONTEXT) { return 0; }

}  // namespace korvane::profiles
