// The committed test identity under the system's CryptoAPI: see fixed_identity.h.
#include "win32/fixed_identity.h"

namespace korvane::test {

FixedIdentity ImportFixedIdentity() {
    FixedIdentity id;
    Bytes pfx = ReadAll(kData + "test-signer.p12");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    id.store.reset(PFXImportCertStore(&blob, L"korvane-test", PKCS12_NO_PERSIST_KEY));
    if (id.store) id.cert.reset(CertEnumCertificatesInStore(id.store.get(), nullptr));
    return id;
}

}  // namespace korvane::test
