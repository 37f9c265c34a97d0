// The "MY" system store: the certificates whose private keys are on the
// tokens of the configured PKCS#11 module. Each context keeps the module
// loaded through its key binding; the store itself holds no session.
#include <strings.h>

#include "cert_context.h"
#include "seam.h"
#include "store.h"
#include "token_key.h"

namespace korvane::crypt {
namespace {

std::vector<CK_SLOT_ID> SlotsWithTokens(const ModuleLease &module) {
    CK_ULONG count = 0;
    if (module.Api().C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    std::vector<CK_SLOT_ID> slots(count);
    if (module.Api().C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    slots.resize(count);
    return slots;
}

bool HasVisiblePrivateKey(const Session &session, std::vector<CK_BYTE> id) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    return !session.Find({AttributeOf(CKA_CLASS, keyClass), AttributeOf(CKA_ID, id)}).empty();
}

// The token's X.509 certificates that share a CKA_ID with a private key. A
// token that wants a login hides its keys until then, so there every
// certificate with an ID counts.
void CollectTokenCertificates(const ModuleLease &module, CK_SLOT_ID slot, std::vector<PCCERT_CONTEXT> &out) {
    CK_TOKEN_INFO info{};
    if (module.Api().C_GetTokenInfo(slot, &info) != CKR_OK) return;
    const bool loginRequired = (info.flags & CKF_LOGIN_REQUIRED) != 0;
    Session session(module, slot);
    if (!session.IsOpen()) return;
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    const auto certs = session.Find({AttributeOf(CKA_CLASS, certClass), AttributeOf(CKA_CERTIFICATE_TYPE, certType)});
    out.reserve(out.size() + certs.size());  // each context is the caller's the moment it exists
    for (CK_OBJECT_HANDLE cert : certs) {
        std::vector<CK_BYTE> id = session.Attribute(cert, CKA_ID);
        std::vector<CK_BYTE> der = session.Attribute(cert, CKA_VALUE);
        if (id.empty() || der.empty() || (!loginRequired && !HasVisiblePrivateKey(session, id))) continue;
        PCCERT_CONTEXT context = MakeCertContext(der.data(), static_cast<DWORD>(der.size()));
        if (!context) continue;
        out.push_back(context);
        if (!BindTokenKey(context, module, {slot, TokenSerial(info), std::move(id), true, loginRequired}))
            throw std::bad_alloc();
    }
}

}  // namespace

HCERTSTORE OpenTokenStore() {
    ModuleLease module = ModuleLease::Acquire(ConfiguredModulePath());
    if (!module) return nullptr;
    std::vector<PCCERT_CONTEXT> certificates;
    try {
        std::lock_guard<std::mutex> guard(module.Operations());
        for (CK_SLOT_ID slot : SlotsWithTokens(module)) CollectTokenCertificates(module, slot, certificates);
    } catch (const std::bad_alloc &) {
        for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
        SetLastError(NTE_NO_MEMORY);
        return nullptr;
    }
    return PublishStore(std::move(certificates));
}

HCERTSTORE OpenSystemStore(const char *name) {
    if (!name || strcasecmp(name, "MY") != 0) {  // the only system store this layer has
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return OpenTokenStore();
}

}  // namespace korvane::crypt

extern "C" HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV hProv, LPCSTR szSubsystemProtocol) {
    (void)hProv;
    if (korvane::seam::Check("CertOpenSystemStoreA") != korvane::seam::Outcome::Proceed) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    return korvane::crypt::OpenSystemStore(szSubsystemProtocol);
}
