// Certificate chains over OpenSSL's verifier. The chain runs from the
// certificate through the issuers found in the additional stores to a root:
// one of the engine's exclusive roots, or a certificate of the system's
// certificate folder (OpenSSL's default paths, SSL_CERT_FILE and SSL_CERT_DIR
// included). The verifier is told to go on after each problem, so that every
// problem lands as a bit on the element it concerns, as the platform reports
// them; the base policy then turns the bits into one status code.
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cert_context.h"
#include "file_time.h"
#include "handle_records.h"
#include "seam.h"
#include "store.h"

namespace korvane::crypt {
namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
struct X509StoreFree {
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct X509StoreCtxFree {
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ref = std::unique_ptr<X509, X509Free>;
using X509StoreRef = std::unique_ptr<X509_STORE, X509StoreFree>;
using X509StoreCtxRef = std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree>;
using X509StackRef = std::unique_ptr<STACK_OF(X509), X509StackFree>;

struct EngineRecord {
    Tag tag = Tag::ChainEngine;
    bool exclusive = false;   // the roots are exclusiveRoots only
    bool caAnchors = false;   // a CA certificate among them anchors a chain as a root does
    bool restricted = false;  // the roots must also be among restrictedRoots
    std::vector<X509Ref> exclusiveRoots;
    std::vector<X509Ref> restrictedRoots;
    std::vector<X509Ref> additional;
};

struct ChainRecord {
    CERT_CHAIN_CONTEXT context{};  // first: a PCCERT_CHAIN_CONTEXT is the record's address
    Tag tag = Tag::Chain;
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePointer = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
    ~ChainRecord() {
        for (CERT_CHAIN_ELEMENT &e : elements) CertFreeCertificateContext(e.pCertContext);
    }
};

ChainRecord *ChainRecordOf(PCCERT_CHAIN_CONTEXT chain) {
    if (!chain) return nullptr;
    auto *record = reinterpret_cast<ChainRecord *>(const_cast<CERT_CHAIN_CONTEXT *>(chain));
    return record->tag == Tag::Chain ? record : nullptr;
}

// The store's certificates, as references of OpenSSL's own (the store is
// read once, when asked).
void AppendCertificates(HCERTSTORE store, std::vector<X509Ref> *out) {
    StoreRecord *record = StoreRecordOf(store);
    if (!record) return;
    std::lock_guard<std::mutex> guard(record->lock);
    for (PCCERT_CONTEXT c : record->certificates) {
        X509 *x = CertX509(c);
        if (x && X509_up_ref(x) == 1) out->emplace_back(x);
    }
}

bool Contains(const std::vector<X509Ref> &certificates, X509 *wanted) {
    for (const X509Ref &c : certificates)
        if (X509_cmp(c.get(), wanted) == 0) return true;
    return false;
}

// The error bit of the platform for one of OpenSSL's verification errors.
DWORD TrustBitFor(int error) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return CERT_TRUST_IS_PARTIAL_CHAIN;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_NON_CA:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
        default:
            // Anything else makes the certificate one the chain cannot accept.
            return CERT_TRUST_INVALID_EXTENSION;
    }
}

struct Problem {
    int depth;
    int error;
};

// Notes each problem and lets the verifier go on.
int NoteProblem(int ok, X509_STORE_CTX *ctx) {
    if (ok) return 1;
    auto *problems = static_cast<std::vector<Problem> *>(X509_STORE_CTX_get_app_data(ctx));
    try {
        problems->push_back({X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx)});
    } catch (...) {
        return 0;
    }
    return 1;
}

// Whether the certificate's extended key usage (none: any) allows `oid`.
bool AllowsUsage(X509 *x, const char *oid) {
    int critical = 0;
    auto *usages = static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(x, NID_ext_key_usage, &critical, nullptr));
    if (!usages) return critical == -1;  // -1: no such extension; otherwise it does not decode
    ASN1_OBJECT *wanted = OBJ_txt2obj(oid, 1);
    bool allowed = false;
    for (int i = 0; wanted && i < sk_ASN1_OBJECT_num(usages) && !allowed; ++i) {
        ASN1_OBJECT *usage = sk_ASN1_OBJECT_value(usages, i);
        allowed = OBJ_cmp(usage, wanted) == 0 || OBJ_obj2nid(usage) == NID_anyExtendedKeyUsage;
    }
    ASN1_OBJECT_free(wanted);
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return allowed;
}

// Whether the certificate allows the usage the caller asked for: all of the
// identifiers (USAGE_MATCH_TYPE_AND) or one of them (USAGE_MATCH_TYPE_OR).
bool AllowsRequestedUsage(X509 *x, const CERT_USAGE_MATCH &requested) {
    const CERT_ENHKEY_USAGE &usage = requested.Usage;
    if (usage.cUsageIdentifier == 0 || !usage.rgpszUsageIdentifier) return true;
    const bool any = requested.dwType == USAGE_MATCH_TYPE_OR;
    for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) {
        const bool allowed = AllowsUsage(x, usage.rgpszUsageIdentifier[i]);
        if (any && allowed) return true;
        if (!any && !allowed) return false;
    }
    return !any;
}

// How the issuer was found: by its key identifier when the certificate
// names one, else by name; nothing when it was not found.
DWORD IssuerMatch(X509 *x, X509 *issuer) {
    if (!issuer) return 0;
    const ASN1_OCTET_STRING *named = X509_get0_authority_key_id(x);
    const ASN1_OCTET_STRING *own = X509_get0_subject_key_id(issuer);
    if (named && own && ASN1_OCTET_STRING_cmp(named, own) == 0) return CERT_TRUST_HAS_KEY_MATCH_ISSUER;
    return CERT_TRUST_HAS_NAME_MATCH_ISSUER;
}

// The system's certificate folder as one store, read when a chain first
// needs it (and again when the environment names other places for it:
// SSL_CERT_FILE, SSL_CERT_DIR), then shared by every chain. Reading the
// system's bundle costs tens of milliseconds, so it is kept for the process's
// life, as OpenSSL keeps its own tables.
struct SystemRootCache {
    std::mutex lock;
    std::size_t place = 0;
    X509_STORE *store = nullptr;
};
SystemRootCache g_systemRoots;  // trivially destroyed: the store stays reachable until exit

// A new reference to the system's roots, or null.
X509_STORE *SystemRoots() {
    const char *file = std::getenv(X509_get_default_cert_file_env());
    const char *dir = std::getenv(X509_get_default_cert_dir_env());
    const std::size_t place = std::hash<std::string>{}(std::string(file ? file : "") + '\n' + (dir ? dir : ""));
    std::lock_guard<std::mutex> guard(g_systemRoots.lock);
    if (!g_systemRoots.store || g_systemRoots.place != place) {
        X509StoreRef made(X509_STORE_new());
        if (!made || X509_STORE_set_default_paths(made.get()) != 1) return nullptr;
        X509_STORE_free(g_systemRoots.store);  // chains still using it hold their own references
        g_systemRoots.store = made.release();
        g_systemRoots.place = place;
    }
    return X509_STORE_up_ref(g_systemRoots.store) == 1 ? g_systemRoots.store : nullptr;
}

struct Verified {
    X509StackRef chain;
    std::vector<Problem> problems;
};

// Runs the verifier; false when it could not run at all.
bool RunVerifier(const EngineRecord *engine, X509 *leaf, const std::vector<X509Ref> &issuers, std::time_t at,
                 Verified *out) {
    const bool exclusive = engine && engine->exclusive;
    X509StoreRef roots(exclusive ? X509_STORE_new() : SystemRoots());
    X509StackRef untrusted(sk_X509_new_null());
    X509StoreCtxRef ctx(X509_STORE_CTX_new());
    if (!roots || !untrusted || !ctx) return false;
    if (exclusive)
        for (const X509Ref &root : engine->exclusiveRoots)
            if (X509_STORE_add_cert(roots.get(), root.get()) != 1) return false;
    for (const X509Ref &issuer : issuers) {
        if (X509_up_ref(issuer.get()) != 1) return false;
        if (!sk_X509_push(untrusted.get(), issuer.get())) {
            X509_free(issuer.get());
            return false;
        }
    }
    if (X509_STORE_CTX_init(ctx.get(), roots.get(), leaf, untrusted.get()) != 1) return false;
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(parameters, at);
    if (engine && engine->caAnchors) X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_CTX_set_verify_cb(ctx.get(), NoteProblem);
    X509_STORE_CTX_set_app_data(ctx.get(), &out->problems);
    const int verdict = X509_verify_cert(ctx.get());
    out->chain.reset(X509_STORE_CTX_get1_chain(ctx.get()));
    if (!out->chain || sk_X509_num(out->chain.get()) < 1) return false;
    return verdict == 1 || !out->problems.empty();
}

// The chain record: one simple chain of the verifier's certificates, the
// first being the caller's own context.
ChainRecord *DescribeChain(PCCERT_CONTEXT leaf, const Verified &verified, const EngineRecord *engine,
                           const CERT_USAGE_MATCH &requested) {
    auto *record = MakeRecord<ChainRecord>();
    if (!record) return nullptr;
    std::unique_ptr<ChainRecord> owned(record);
    const int count = sk_X509_num(verified.chain.get());
    try {
        owned->elements.resize(static_cast<std::size_t>(count));
        owned->elementPointers.resize(static_cast<std::size_t>(count));
    } catch (...) {
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        X509 *x = sk_X509_value(verified.chain.get(), i);
        CERT_CHAIN_ELEMENT &e = owned->elements[static_cast<std::size_t>(i)];
        e.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        e.pCertContext = i == 0 ? CertDuplicateCertificateContext(leaf) : MakeCertContext(x);
        if (!e.pCertContext) return nullptr;
        if (X509_self_signed(x, 0) == 1) e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        X509 *issuer = i + 1 < count ? sk_X509_value(verified.chain.get(), i + 1) : nullptr;
        if (!issuer && (e.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED)) issuer = x;
        e.TrustStatus.dwInfoStatus |= IssuerMatch(x, issuer);
        if (!AllowsRequestedUsage(x, requested)) e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        owned->elementPointers[static_cast<std::size_t>(i)] = &e;
    }
    // A chain that stops short of a root is the whole chain's problem, not an
    // element's, as the platform reports it.
    DWORD chainErrors = 0;
    for (const Problem &p : verified.problems) {
        const DWORD bit = TrustBitFor(p.error);
        if (bit == CERT_TRUST_IS_PARTIAL_CHAIN) {
            chainErrors |= bit;
            continue;
        }
        const int at = p.depth < 0 ? 0 : (p.depth >= count ? count - 1 : p.depth);
        owned->elements[static_cast<std::size_t>(at)].TrustStatus.dwErrorStatus |= bit;
    }
    CERT_CHAIN_ELEMENT &top = owned->elements.back();
    if (engine && engine->restricted && !(top.TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) &&
        !Contains(engine->restrictedRoots, sk_X509_value(verified.chain.get(), count - 1)))
        top.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;

    DWORD errors = chainErrors;
    for (const CERT_CHAIN_ELEMENT &e : owned->elements) errors |= e.TrustStatus.dwErrorStatus;
    owned->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    owned->simple.TrustStatus.dwErrorStatus = errors;
    owned->simple.cElement = static_cast<DWORD>(count);
    owned->simple.rgpElement = owned->elementPointers.data();
    owned->simplePointer = &owned->simple;
    owned->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    owned->context.TrustStatus.dwErrorStatus = errors;
    owned->context.cChain = 1;
    owned->context.rgpChain = &owned->simplePointer;
    return owned.release();
}

// The base policy: the first problem, in the platform's order of weight, as
// a status code, with where it sits.
struct PolicyRule {
    DWORD bit;
    DWORD ignoredBy;  // a CERT_CHAIN_POLICY_*_FLAG, or 0
    DWORD error;
};
constexpr PolicyRule kBasePolicy[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, TRUST_E_CERT_SIGNATURE},
    {CERT_TRUST_IS_REVOKED, 0, CRYPT_E_REVOKED},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG, CERT_E_UNTRUSTEDROOT},
    {CERT_TRUST_IS_PARTIAL_CHAIN, 0, CERT_E_CHAINING},
    {CERT_TRUST_IS_CYCLIC, 0, CERT_E_CHAINING},
    {CERT_TRUST_IS_NOT_TIME_VALID, CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG, CERT_E_EXPIRED},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG, CERT_E_WRONG_USAGE},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG,
     TRUST_E_BASIC_CONSTRAINTS},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, 0, CERT_E_INVALID_NAME},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, 0, CERT_E_INVALID_POLICY},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, 0, CERT_E_CRITICAL},
    {CERT_TRUST_INVALID_EXTENSION, 0, CERT_E_CRITICAL},
};

void ApplyBasePolicy(const ChainRecord &chain, DWORD flags, CERT_CHAIN_POLICY_STATUS *status) {
    status->dwError = 0;
    status->lChainIndex = -1;
    status->lElementIndex = -1;
    for (const PolicyRule &rule : kBasePolicy) {
        if ((rule.ignoredBy & flags) || !(chain.context.TrustStatus.dwErrorStatus & rule.bit)) continue;
        status->dwError = rule.error;
        status->lChainIndex = 0;
        for (std::size_t i = 0; i < chain.elements.size(); ++i)
            if (chain.elements[i].TrustStatus.dwErrorStatus & rule.bit) {
                status->lElementIndex = static_cast<LONG>(i);
                return;
            }
        return;  // a problem of the whole chain: no element named
    }
}

}  // namespace
}  // namespace korvane::crypt

using namespace korvane::crypt;
namespace seam = korvane::seam;

extern "C" BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig, HCERTCHAINENGINE *phChainEngine) {
    if (phChainEngine) *phChainEngine = nullptr;
    if (seam::Check("CertCreateCertificateChainEngine") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Three layouts: without the exclusive stores, without the exclusive
    // flags, and the whole record.
    constexpr DWORD kWithoutExclusive = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    constexpr DWORD kWithoutFlags = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    if (!pConfig || !phChainEngine ||
        (pConfig->cbSize != kWithoutExclusive && pConfig->cbSize != kWithoutFlags &&
         pConfig->cbSize != sizeof(CERT_CHAIN_ENGINE_CONFIG))) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    auto *engine = MakeRecord<EngineRecord>();
    if (!engine) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    try {
        if (pConfig->hRestrictedRoot) {
            engine->restricted = true;
            AppendCertificates(pConfig->hRestrictedRoot, &engine->restrictedRoots);
        }
        for (DWORD i = 0; pConfig->rghAdditionalStore && i < pConfig->cAdditionalStore; ++i)
            AppendCertificates(pConfig->rghAdditionalStore[i], &engine->additional);
        if (pConfig->cbSize > kWithoutExclusive && pConfig->hExclusiveRoot) {
            engine->exclusive = true;
            AppendCertificates(pConfig->hExclusiveRoot, &engine->exclusiveRoots);
        }
        if (pConfig->cbSize == sizeof(CERT_CHAIN_ENGINE_CONFIG))
            engine->caAnchors = (pConfig->dwExclusiveFlags & CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG) != 0;
    } catch (...) {
        DestroyRecord(engine);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    seam::Acquired(seam::Kind::ChainEngine);
    *phChainEngine = engine;
    return TRUE;
}

extern "C" void CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine) {
    seam::Check("CertFreeCertificateChainEngine");
    auto *engine = FromHandle<EngineRecord>(hChainEngine, Tag::ChainEngine);
    if (!engine) return;
    DestroyRecord(engine);
    seam::Released(seam::Kind::ChainEngine);
}

extern "C" BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, FILETIME *pTime,
                                        HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                                        void *pvReserved, PCCERT_CHAIN_CONTEXT *ppChainContext) {
    (void)dwFlags;  // revocation and retrieval flags: nothing is fetched or revoked here
    (void)pvReserved;
    if (ppChainContext) *ppChainContext = nullptr;
    if (seam::Check("CertGetCertificateChain") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Null and 1 name the user's and the machine's default engines: both
    // root in the system's folder.
    const bool defaultEngine = hChainEngine == nullptr || hChainEngine == reinterpret_cast<HCERTCHAINENGINE>(1);
    const auto *engine = FromHandle<EngineRecord>(hChainEngine, Tag::ChainEngine);
    X509 *leaf = CertX509(pCertContext);
    if (!ppChainContext || !leaf || !pChainPara || pChainPara->cbSize < sizeof(CERT_CHAIN_PARA) ||
        (!defaultEngine && !engine)) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    Verified verified;
    ChainRecord *record = nullptr;
    try {
        std::vector<X509Ref> issuers;
        AppendCertificates(hAdditionalStore, &issuers);
        if (engine)
            for (const X509Ref &c : engine->additional)
                if (X509_up_ref(c.get()) == 1) issuers.emplace_back(c.get());
        if (!RunVerifier(engine, leaf, issuers, TimeOrNow(pTime), &verified)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        record = DescribeChain(pCertContext, verified, engine, pChainPara->RequestedUsage);
    } catch (...) {
        record = nullptr;
    }
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    seam::Acquired(seam::Kind::Chain);
    *ppChainContext = &record->context;
    return TRUE;
}

extern "C" void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    seam::Check("CertFreeCertificateChain");
    ChainRecord *record = ChainRecordOf(pChainContext);
    if (!record) return;
    const DWORD kept = GetLastError();  // releasing leaves the caller's reason in place
    DestroyRecord(record);
    seam::Released(seam::Kind::Chain);
    SetLastError(kept);
}

extern "C" BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                                 PCERT_CHAIN_POLICY_PARA pPolicyPara,
                                                 PCERT_CHAIN_POLICY_STATUS pPolicyStatus) {
    if (seam::Check("CertVerifyCertificateChainPolicy") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const ChainRecord *chain = ChainRecordOf(pChainContext);
    if (pszPolicyOID != CERT_CHAIN_POLICY_BASE) {
        SetLastError(CRYPT_E_UNKNOWN_ALGO);
        return FALSE;
    }
    if (!chain || !pPolicyStatus || pPolicyStatus->cbSize < sizeof(CERT_CHAIN_POLICY_STATUS) ||
        (pPolicyPara && pPolicyPara->cbSize < sizeof(CERT_CHAIN_POLICY_PARA))) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    ApplyBasePolicy(*chain, pPolicyPara ? pPolicyPara->dwFlags : 0, pPolicyStatus);
    return TRUE;
}
