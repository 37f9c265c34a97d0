// Certificate stores of context references: see store.h.
#include "store.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "cert_context.h"
#include "message.h"
#include "seam.h"

namespace korvane::crypt {

StoreRecord::~StoreRecord() {
    for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
}

HCERTSTORE PublishStore(std::vector<PCCERT_CONTEXT> certificates) {
    auto *record = MakeRecord<StoreRecord>();
    if (!record) {
        for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Moved only once the record exists, so the failure branch above still has the references to
    // free.
    record->certificates = std::move(certificates);
    seam::Acquired(seam::Kind::Store);
    return record;
}

StoreRecord *StoreRecordOf(HCERTSTORE store) { return FromHandle<StoreRecord>(store, Tag::Store); }

namespace {

// The first certificate after `previous` for which `matches` holds.
template <class Predicate>
PCCERT_CONTEXT FindAfter(StoreRecord &store, PCCERT_CONTEXT previous, Predicate matches) {
    // The mutex is not recursive and stays held while `matches` runs, so a predicate must not call
    // back into the same store.
    std::lock_guard<std::mutex> guard(store.lock);
    std::size_t start = 0;
    if (previous) {
        // Contexts are compared by address, not by content. With {A, B, C} and B as previous, i =
        // 1 gives start = 2 and only C is looked at; with C as previous, start is 3 and the result
        // is null. A previous context that is not in the list leaves start at 0.
        for (std::size_t i = 0; i < store.certificates.size(); ++i)
            if (store.certificates[i] == previous) start = i + 1;
    }
    for (std::size_t i = start; i < store.certificates.size(); ++i)
        if (matches(store.certificates[i])) return CertDuplicateCertificateContext(store.certificates[i]);
    return nullptr;
}

bool SubjectContains(PCCERT_CONTEXT cert, const char *text) {
    char name[1024] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    // Null or empty text matches every certificate; the test also keeps a null pointer out of the
    // std::string below.
    if (!text || !*text) return true;
    std::string haystack(name), needle(text);
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, for which it is
    // undefined. Both sides are folded, so "ca" finds "Test CA".
    for (auto &c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto &c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(needle) != std::string::npos;
}

}  // namespace
}  // namespace korvane::crypt

using namespace korvane::crypt;
namespace seam = korvane::seam;

extern "C" HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv,
                                    DWORD dwFlags, const void *pvPara) {
    (void)dwEncodingType;
    (void)hCryptProv;
    (void)dwFlags;
    if (seam::Check("CertOpenStore") != seam::Outcome::Proceed) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    // Providers are told apart by pointer value; the text of a provider name is not read here.
    if (lpszStoreProvider == CERT_STORE_PROV_MSG) {
        auto *message = FromHandle<MessageRecord>(const_cast<void *>(pvPara), Tag::Message);
        if (!message) {
            SetLastError(E_INVALIDARG);
            return nullptr;
        }
        return PublishStore(message->Certificates());
    }
    if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A) return OpenSystemStore(static_cast<const char *>(pvPara));
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) return PublishStore({});
    SetLastError(E_INVALIDARG);
    return nullptr;
}

extern "C" BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    (void)dwFlags;
    seam::Check("CertCloseStore");
    // Null counts as closed already, so a caller may close the result of a failed open.
    if (!hCertStore) return TRUE;
    StoreRecord *record = StoreRecordOf(hCertStore);
    if (!record) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    const DWORD kept = GetLastError();  // closing leaves the caller's reason in place
    DestroyRecord(record);
    seam::Released(seam::Kind::Store);
    SetLastError(kept);
    return TRUE;
}

extern "C" PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    StoreRecord *store = StoreRecordOf(hCertStore);
    PCCERT_CONTEXT found =
        store ? FindAfter(*store, pPrevCertContext, [](PCCERT_CONTEXT) { return true; }) : nullptr;
    CertFreeCertificateContext(pPrevCertContext);  // the platform frees the previous one
    if (!found) SetLastError(CRYPT_E_NOT_FOUND);
    return found;
}

extern "C" PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                     DWORD dwFindFlags, DWORD dwFindType,
                                                     const void *pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    (void)dwCertEncodingType;
    (void)dwFindFlags;
    if (seam::Check("CertFindCertificateInStore") != seam::Outcome::Proceed) {
        // A call that stops here still consumes the previous context, so the caller's ownership is
        // the same on every path.
        CertFreeCertificateContext(pPrevCertContext);
        SetLastError(CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    StoreRecord *store = StoreRecordOf(hCertStore);
    PCCERT_CONTEXT found = nullptr;
    // Cleared for an unsupported search type, so that the not-found error at the end does not
    // overwrite E_INVALIDARG.
    bool known = true;
    if (!store) {
        SetLastError(E_INVALIDARG);
    } else if (dwFindType == CERT_FIND_ANY) {
        found = FindAfter(*store, pPrevCertContext, [](PCCERT_CONTEXT) { return true; });
    } else if (dwFindType == CERT_FIND_SUBJECT_CERT) {
        const auto *wanted = static_cast<const CERT_INFO *>(pvFindPara);
        if (wanted)
            found = FindAfter(*store, pPrevCertContext, [wanted](PCCERT_CONTEXT c) {
                return MatchesSubjectCert(*c->pCertInfo, *wanted);
            });
    } else if (dwFindType == CERT_FIND_SUBJECT_STR_A) {
        const auto *text = static_cast<const char *>(pvFindPara);
        found = FindAfter(*store, pPrevCertContext,
                          [text](PCCERT_CONTEXT c) { return SubjectContains(c, text); });
    } else {
        known = false;
        SetLastError(E_INVALIDARG);
    }
    // Freed only after the search, which needs this context's address to find where to resume.
    CertFreeCertificateContext(pPrevCertContext);
    if (!found && store && known) SetLastError(CRYPT_E_NOT_FOUND);
    return found;
}

extern "C" BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                 const BYTE *pbCertEncoded, DWORD cbCertEncoded,
                                                 DWORD dwAddDisposition, PCCERT_CONTEXT *ppCertContext) {
    if (ppCertContext) *ppCertContext = nullptr;
    if (seam::Check("CertAddEncodedCertificateToStore") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    StoreRecord *store = StoreRecordOf(hCertStore);
    // The branches below count on this range test: a disposition that is neither new, use-existing
    // nor always is treated there as a replace.
    if (!store || (dwCertEncodingType & X509_ASN_ENCODING) == 0 || dwAddDisposition < CERT_STORE_ADD_NEW ||
        dwAddDisposition > CERT_STORE_ADD_ALWAYS) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    // Built before the lock is taken, so other users of the store do not wait for it. From here
    // on, each path must either free `added` or put it in the list.
    PCCERT_CONTEXT added = MakeCertContext(pbCertEncoded, cbCertEncoded);
    if (!added) return FALSE;
    std::lock_guard<std::mutex> guard(store->lock);
    // The same certificate is the same encoding.
    auto same = std::find_if(store->certificates.begin(), store->certificates.end(), [added](PCCERT_CONTEXT c) {
        // Lengths are compared first, so memcmp does not read past the shorter encoding.
        return c->cbCertEncoded == added->cbCertEncoded &&
               std::memcmp(c->pbCertEncoded, added->pbCertEncoded, c->cbCertEncoded) == 0;
    });
    if (same != store->certificates.end() && dwAddDisposition != CERT_STORE_ADD_ALWAYS) {
        if (dwAddDisposition == CERT_STORE_ADD_NEW) {
            CertFreeCertificateContext(added);
            SetLastError(CRYPT_E_EXISTS);
            return FALSE;
        }
        if (dwAddDisposition == CERT_STORE_ADD_USE_EXISTING) {
            CertFreeCertificateContext(added);
            if (ppCertContext) *ppCertContext = CertDuplicateCertificateContext(*same);
            return TRUE;
        }
        // Callers that hold the old context keep it through their own references. The replacement
        // is appended, so replacing A in {A, B} leaves {B, A}.
        CertFreeCertificateContext(*same);  // CERT_STORE_ADD_REPLACE_EXISTING
        store->certificates.erase(same);
    }
    try {
        store->certificates.push_back(added);
    } catch (...) {
        CertFreeCertificateContext(added);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // A second reference for the caller; the first one now belongs to the list.
    if (ppCertContext) *ppCertContext = CertDuplicateCertificateContext(added);
    return TRUE;
}
