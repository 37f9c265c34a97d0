#include "sha2_key.h"

namespace korvane::profiles {

HCRYPTPROV Sha2KeyFor(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, PCCERT_CONTEXT) { return 0; }

}  // namespace korvane::profiles
