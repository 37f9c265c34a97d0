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

Bytes FromHex(const std::string &hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace korvane::test
