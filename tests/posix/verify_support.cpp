#include "posix/verify_support.h"

#include "posix/signer.h"

namespace korvane::test {

const Identity &IdentityOf(KeyType type) {
    static const Identity p256 = MakeIdentity({.commonName = "Korvane P-256 Signer", .keyType = KeyType::EcP256});
    static const Identity p384 = MakeIdentity({.commonName = "Korvane P-384 Signer", .keyType = KeyType::EcP384});
    switch (type) {
        case KeyType::EcP256: return p256;
        case KeyType::EcP384: return p384;
        default: return SharedIdentity();
    }
}

SignedFile FileFor(VerifyExport e, const Bytes &content, const Bytes &blob) {
    const Bytes unrelated = ToBytes("bytes that are not the signed content");
    switch (e) {
        case VerifyExport::All: {
            const std::size_t split = content.size() / 3;
            return EmbedSignature(Bytes(content.begin(), content.begin() + static_cast<long>(split)), blob,
                                  Bytes(content.begin() + static_cast<long>(split), content.end()));
        }
        case VerifyExport::D: {
            SignedFile file = EmbedSignature(content, blob, unrelated);
            file.content = content;
            return file;
        }
        case VerifyExport::Hash:
        default: {
            SignedFile file = EmbedSignature(unrelated, blob, unrelated);
            file.content = content;
            return file;
        }
    }
}

std::string SubjectOf(PCCERT_CONTEXT cert) {
    char name[256] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    return name;
}

}  // namespace korvane::test
