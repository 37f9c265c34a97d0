// The checks on a verified signature's certificate: see certificate_checks.h.
#include "certificate_checks.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>

#include "hex.h"
#include "owned_handle.h"
#include "oids.h"
#include "pem.h"

namespace korvane::validation {
namespace {

using util::Hex32;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// 134774 days of 86400 seconds lie between the start of 1601, where FILETIME counts from, and the
// start of 1970. FILETIME's unit is 100 nanoseconds, hence ten million ticks a second.
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
constexpr long long kTicksPerSecond = 10000000LL;

// Owned calls its Release with the handle alone, so the flags argument of CertCloseStore is bound
// here, and the results of the closing calls are dropped.
void CloseStore(HCERTSTORE store) { CertCloseStore(store, 0); }
void CloseMessage(HCRYPTMSG message) { CryptMsgClose(message); }
void FreeEngine(HCERTCHAINENGINE engine) { CertFreeCertificateChainEngine(engine); }
void FreeChain(PCCERT_CHAIN_CONTEXT chain) { CertFreeCertificateChain(chain); }

using StoreOwner = Owned<HCERTSTORE, CloseStore>;
using MessageOwner = Owned<HCRYPTMSG, CloseMessage>;
using EngineOwner = Owned<HCERTCHAINENGINE, FreeEngine>;
using ChainOwner = Owned<PCCERT_CHAIN_CONTEXT, FreeChain>;

// With flags 0 this is the subject's display name, with CERT_NAME_ISSUER_FLAG the issuer's. The
// buffer bounds it to 511 characters and a terminator.
std::string SubjectOf(PCCERT_CONTEXT cert, DWORD flags = 0) {
    char name[512] = "";
    CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof name);
    return name;
}

// The store of the message's certificates; null when it has none or cannot
// be read (the chain is then built without them).
HCERTSTORE OpenMessageStore(const std::vector<unsigned char> &message, std::string *error) {
    // No message is no error: null comes back with *error untouched. CheckTrust tells the two
    // nulls apart by *error, so each failure below has to fill it.
    if (message.empty()) return nullptr;
    // Decoded as detached, since only the certificates are wanted and no content is supplied. The
    // whole message goes in as one final update, and the owner closes it on each way out.
    MessageOwner decoded(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    if (!decoded.handle ||
        !CryptMsgUpdate(decoded.handle, message.data(), static_cast<DWORD>(message.size()), TRUE)) {
        *error = "the signed message could not be decoded (" + Hex32(GetLastError()) + ")";
        return nullptr;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, decoded.handle);
    if (!store) *error = "the message's certificates could not be read (" + Hex32(GetLastError()) + ")";
    return store;
}

// CertVerifyTimeValidity gives -1 before NotBefore, 0 within the period and 1 after NotAfter, so
// the default case is the expired one. The period is written out in all three answers.
Check CheckValidity(PCCERT_CONTEXT signer, FILETIME *at) {
    const std::string from = UtcText(signer->pCertInfo->NotBefore), to = UtcText(signer->pCertInfo->NotAfter);
    switch (CertVerifyTimeValidity(at, signer->pCertInfo)) {
        case 0: return {Verdict::Passed, "valid from " + from + " to " + to};
        case -1: return {Verdict::Failed, "not yet valid: valid from " + from + " to " + to};
        default: return {Verdict::Failed, "expired: valid from " + from + " to " + to};
    }
}

Check CheckKeyUsage(PCCERT_CONTEXT signer) {
    BYTE bits[2] = {0, 0};
    // FALSE has two meanings here, told apart by the last error: 0 says the certificate has no
    // such extension, which restricts nothing, and another code says that reading it failed, which
    // must not count as a pass.
    if (!CertGetIntendedKeyUsage(kEncoding, signer->pCertInfo, bits, sizeof bits)) {
        const DWORD error = GetLastError();
        if (error == 0) return {Verdict::Passed, "no key usage extension: every usage is allowed"};
        return {Verdict::Unknown, "the key usage could not be read (" + Hex32(error) + ")"};
    }
    static const struct {
        BYTE bit;
        const char *name;
    } kNames[] = {{CERT_DIGITAL_SIGNATURE_KEY_USAGE, "digitalSignature"},
                  {CERT_NON_REPUDIATION_KEY_USAGE, "nonRepudiation"},
                  {CERT_KEY_ENCIPHERMENT_KEY_USAGE, "keyEncipherment"},
                  {CERT_DATA_ENCIPHERMENT_KEY_USAGE, "dataEncipherment"},
                  {CERT_KEY_AGREEMENT_KEY_USAGE, "keyAgreement"},
                  {CERT_KEY_CERT_SIGN_KEY_USAGE, "keyCertSign"},
                  {CERT_CRL_SIGN_KEY_USAGE, "cRLSign"}};
    std::string names;
    // Only the first byte is looked at; it holds the seven usages named above. 0xA0 gives
    // "digitalSignature, keyEncipherment" and passes below, while 0x06 gives "keyCertSign,
    // cRLSign" and fails. Either signing bit is enough, whatever else is set.
    for (const auto &n : kNames)
        if (bits[0] & n.bit) names += (names.empty() ? "" : ", ") + std::string(n.name);
    if (names.empty()) names = "none";
    if (bits[0] & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE)) return {Verdict::Passed, names};
    return {Verdict::Failed, "the key usage (" + names + ") allows neither digitalSignature nor nonRepudiation"};
}

// Status codes are HRESULTs on one platform and DWORDs on the other.
template <class Code>
bool Is(DWORD error, Code code) {
    // The cast brings a negative HRESULT to the unsigned value that GetLastError and the policy
    // status hold, so that both kinds of constant compare without a sign mismatch.
    return error == static_cast<DWORD>(code);
}

// The purposes under which a certificate may sign files and documents, and
// the names of the common ones; any other is shown as its number.
struct Purpose {
    const char *oid;
    const char *name;
    bool signs;
};
// CheckExtendedKeyUsage takes both the wording and the decision from this table. A purpose missing
// here does not allow signing, so a new signing purpose needs a row with true.
constexpr Purpose kPurposes[] = {
    {"2.5.29.37.0", "anyExtendedKeyUsage", true},
    {"1.3.6.1.5.5.7.3.4", "emailProtection", true},
    {"1.3.6.1.5.5.7.3.36", "documentSigning", true},
    {"1.3.6.1.5.5.7.3.3", "codeSigning", true},
    {"1.3.6.1.4.1.311.10.3.12", "document signing (1.3.6.1.4.1.311.10.3.12)", true},
    {"1.2.840.113583.1.1.5", "authentic documents (1.2.840.113583.1.1.5)", true},
    {"1.3.6.1.5.5.7.3.1", "serverAuth", false},
    {"1.3.6.1.5.5.7.3.2", "clientAuth", false},
    {profiles::oids::kTimeStamping, "timeStamping", false},
    {"1.3.6.1.5.5.7.3.9", "OCSPSigning", false},
};

// The purposes the extended key usage extension names; null, with *error
// the platform's code, when there is none (CRYPT_E_NOT_FOUND) or it cannot be read.
std::optional<std::vector<std::string>> UsageIdentifiers(PCCERT_CONTEXT certificate, DWORD *error) {
    // Restricts the query to the extension inside the certificate. Without it, usages attached to
    // the context as a property on this machine would count as well.
    constexpr DWORD kExtensionOnly = CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG;
    DWORD size = 0;
    // The first call only asks for the size; the second fills the room made from it.
    if (!CertGetEnhancedKeyUsage(certificate, kExtensionOnly, nullptr, &size)) {
        *error = GetLastError();
        return std::nullopt;
    }
    // Room aligned for the structure and its pointers.
    std::vector<std::max_align_t> room(size / sizeof(std::max_align_t) + 1);
    auto *usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(room.data());
    if (!CertGetEnhancedKeyUsage(certificate, kExtensionOnly, usage, &size)) {
        *error = GetLastError();
        return std::nullopt;
    }
    // The identifiers are copied into strings because the structure's pointers lead into the room,
    // which goes when this returns.
    return std::vector<std::string>(usage->rgpszUsageIdentifier, usage->rgpszUsageIdentifier + usage->cUsageIdentifier);
}

// One signing purpose among those listed is enough: serverAuth with codeSigning passes, serverAuth
// alone fails. A missing extension passes, but an extension that names nothing fails with "none",
// and one that cannot be read is Unknown.
Check CheckExtendedKeyUsage(PCCERT_CONTEXT signer) {
    DWORD error = 0;
    const std::optional<std::vector<std::string>> usages = UsageIdentifiers(signer, &error);
    if (!usages && Is(error, CRYPT_E_NOT_FOUND))
        return {Verdict::Passed, "no extended key usage extension: every purpose is allowed"};
    if (!usages) return {Verdict::Unknown, "the extended key usage could not be read (" + Hex32(error) + ")"};
    std::string names;
    bool signs = false;
    for (const std::string &oid : *usages) {
        // Starts as the number, so that a purpose outside the table is still shown, and is
        // replaced when a row matches.
        std::string name = oid;
        for (const Purpose &p : kPurposes)
            if (oid == p.oid) {
                name = p.name;
                signs = signs || p.signs;
            }
        names += (names.empty() ? "" : ", ") + name;
    }
    if (names.empty()) names = "none";
    if (signs) return {Verdict::Passed, names};
    return {Verdict::Failed, "the extended key usage (" + names +
                                 ") allows no signing of documents, messages or code"};
}

// The first simple chain is the one that starts at the signer's certificate: element 0 is the
// signer, and each later element is the issuer of the one before.
const CERT_SIMPLE_CHAIN &SimpleChain(PCCERT_CHAIN_CONTEXT chain) { return *chain->rgpChain[0]; }

PCCERT_CONTEXT ElementCert(PCCERT_CHAIN_CONTEXT chain, LONG index) {
    const CERT_SIMPLE_CHAIN &simple = SimpleChain(chain);
    // The policy gives -1 when its error belongs to no single element. Such an index, or one past
    // the end, becomes the last element: in a chain of three, -1 turns into 2, the certificate
    // where the chain ends.
    if (index < 0 || static_cast<DWORD>(index) >= simple.cElement) index = static_cast<LONG>(simple.cElement) - 1;
    return simple.rgpElement[index]->pCertContext;
}

// Why a chain is not trusted, in words.
std::string ReasonFor(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_STATUS &status) {
    // The certificate named in the message is the one the policy blames, which need not be the
    // signer's.
    PCCERT_CONTEXT at = ElementCert(chain, status.lElementIndex);
    std::string subject = "\"";  // built by appending: GCC 12 warns wrongly on "..." + string here
    subject += SubjectOf(at);
    subject += '"';
    const DWORD error = status.dwError;
    if (Is(error, CERT_E_UNTRUSTEDROOT)) {
        // With a single element the signer is its own root, so speaking of where the chain ends
        // would mislead.
        if (SimpleChain(chain).cElement == 1)
            return "the signer's certificate " + subject +
                   " is self-signed and not a trust anchor";
        return "the chain ends at " + subject + ", which is not a trust anchor";
    }
    if (Is(error, CERT_E_CHAINING))
        return "no issuer found for " + subject + " (issued by \"" + SubjectOf(at, CERT_NAME_ISSUER_FLAG) +
               "\"): the message does not carry it and it is not a trust anchor";
    if (Is(error, TRUST_E_CERT_SIGNATURE)) return "the signature on " + subject + " does not verify";
    if (Is(error, CERT_E_WRONG_USAGE)) return subject + " is not valid for this usage";
    if (Is(error, TRUST_E_BASIC_CONSTRAINTS)) return subject + " is not allowed to issue certificates";
    if (Is(error, CRYPT_E_REVOKED)) return subject + " is revoked";
    if (Is(error, CERT_E_EXPIRED)) return subject + " is not valid at the time checked";
    return "the chain is not valid at " + subject + " (" + Hex32(error) + ")";
}

// A chain the base policy let pass although it does not reach a trusted
// root (some platforms' policies overlook a partial chain): the status code
// its problem has.
DWORD ChainError(PCCERT_CHAIN_CONTEXT chain) {
    // Several bits can be set at once, and the first match wins: a bad signature is reported
    // before an untrusted root, and that before a missing issuer. Validity in time is not mapped
    // here, because AnswerChain looks at it per element afterwards. 0 means none of these problems
    // was found.
    const DWORD errors = chain->TrustStatus.dwErrorStatus;
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
    if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    if (errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) return static_cast<DWORD>(CERT_E_CHAINING);
    return 0;
}

struct ChainAnswer {
    Check check;
    // Set by CheckTrust, not by AnswerChain, which does not know whose roots its engine holds.
    bool givenAnchor = false;  // passed through the anchors given
    // Runs parallel to chainEncoded: entry i of both is element i of the chain, the signer first.
    // Both stay empty when no chain could be built.
    std::vector<std::string> chain;
    std::vector<std::vector<unsigned char>> chainEncoded;
};

// One chain through `engine` (null: the system's) and the base policy's
// verdict on it. Validity in time is the validity check's answer for the
// signer; an issuer out of its time fails the chain here.
ChainAnswer AnswerChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT signer, FILETIME *at, HCERTSTORE issuers,
                        const std::string &anchorWords) {
    ChainAnswer answer;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    ChainOwner chain;
    // Cache-only retrieval keeps the chain building from fetching issuers over the network. A
    // chain that ends in an untrusted or missing root still counts as success here; its problems
    // show in the trust status and the policy below.
    if (!CertGetCertificateChain(engine, signer, at, issuers, &para, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr,
                                 &chain.handle)) {
        answer.check = {Verdict::Unknown, "the chain could not be built (" + Hex32(GetLastError()) + ")"};
        return answer;
    }
    const CERT_SIMPLE_CHAIN &simple = SimpleChain(chain.handle);
    // Copied out before the policy is asked, so that a failed answer also carries the chain it is
    // about, and because the chain context is freed on return.
    for (DWORD i = 0; i < simple.cElement; ++i) {
        const PCCERT_CONTEXT element = simple.rgpElement[i]->pCertContext;
        answer.chain.push_back(SubjectOf(element));
        answer.chainEncoded.emplace_back(element->pbCertEncoded, element->pbCertEncoded + element->cbCertEncoded);
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    // Otherwise an expired signer would fail the trust check as well as the validity check. The
    // flag silences issuers' dates too, which is why the loop at the end looks at them.
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.handle, &policy, &status)) {
        answer.check = {Verdict::Unknown, "the chain could not be checked (" + Hex32(GetLastError()) + ")"};
        return answer;
    }
    // A policy error stands as it is; only a policy that found nothing is checked against the
    // chain's own status. A partial chain passed with 0 thus becomes CERT_E_CHAINING and fails.
    if (status.dwError == 0) status.dwError = ChainError(chain.handle);
    if (status.dwError != 0) {
        answer.check = {Verdict::Failed, ReasonFor(chain.handle, status)};
        return answer;
    }
    // Starts at 1 to leave out the signer, whose dates CheckValidity judges. In a chain of three
    // it looks at elements 1 and 2, the root included.
    for (DWORD i = 1; i < simple.cElement; ++i)
        if (simple.rgpElement[i]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) {
            answer.check = {Verdict::Failed, "the issuing certificate \"" + answer.chain[i] +
                                                 "\" is not valid at the time checked"};
            return answer;
        }
    answer.check = {Verdict::Passed, "chains to \"" + answer.chain.back() + "\", " + anchorWords};
    return answer;
}

// The anchors given first (an engine whose only roots they are), then the
// system's store. When neither trusts the signer, the anchors' answer says
// why, as it names what the caller chose to trust.
ChainAnswer CheckTrust(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message, FILETIME *at,
                       const TrustAnchors *anchors, const TrustAnchors *intermediates) {
    std::string error;
    StoreOwner issuers(OpenMessageStore(message, &error));
    // Judged by the text and not by the handle: a null store without an error is an empty message,
    // and the chain is then built without it.
    if (!error.empty()) return {{Verdict::Unknown, error}, {}};
    // With given intermediates, the message's certificates and theirs in one
    // store the chain is built with.
    StoreOwner both(intermediates && intermediates->count() > 0 ? CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)
                                                                 : nullptr);
    // Each enumeration call frees the context passed to it, so the loop must run until null;
    // leaving it early would leak the current one. A certificate present in both stores is kept
    // once, and a null message store is skipped.
    if (both.handle)
        for (HCERTSTORE from : {issuers.handle, intermediates->store()})
            for (PCCERT_CONTEXT cert = from ? CertEnumCertificatesInStore(from, nullptr) : nullptr; cert;
                 cert = CertEnumCertificatesInStore(from, cert))
                CertAddEncodedCertificateToStore(both.handle, kEncoding, cert->pbCertEncoded, cert->cbCertEncoded,
                                                 CERT_STORE_ADD_USE_EXISTING, nullptr);
    HCERTSTORE chainWith = both.handle ? both.handle : issuers.handle;
    std::optional<ChainAnswer> anchored;
    if (anchors && anchors->count() > 0) {
        // The layout up to the exclusive stores, without the exclusive flags,
        // is the one every platform with exclusive roots takes.
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
        config.hExclusiveRoot = anchors->store();
        EngineOwner engine;
        // The engine lives to the end of this block, longer than the chain built with it. The
        // answer holds copies only and can outlast both.
        if (!CertCreateCertificateChainEngine(&config, &engine.handle))
            return {{Verdict::Unknown, "the trust anchors could not be used (" + Hex32(GetLastError()) + ")"}, {}};
        anchored = AnswerChain(engine.handle, signer, at, chainWith, "a given trust anchor");
        anchored->givenAnchor = anchored->check.verdict == Verdict::Passed;
        // A pass through the given anchors is final, and the system's store is not asked.
        if (anchored->givenAnchor) return *anchored;
    }
    ChainAnswer system = AnswerChain(HCCE_CURRENT_USER, signer, at, chainWith, "in the system's trust store");
    // Without given anchors the system's answer stands, good or bad. With them, a pass here still
    // counts, but givenAnchor stays false, so the caller can tell which trust it rests on.
    if (system.check.verdict == Verdict::Passed || !anchored) return system;
    return *anchored;
}

}  // namespace

// The store can be null when opening fails. AddStore then adds nothing, AddFile reports it, and
// count() stays 0.
TrustAnchors::TrustAnchors() : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {}

TrustAnchors::~TrustAnchors() {
    if (store_) CertCloseStore(store_, 0);
}

// Copies the certificates, so `from` stays the caller's to close. One that is already held also
// counts as added, so count_ tells whether there are anchors rather than how many different ones.
void TrustAnchors::AddStore(HCERTSTORE from) {
    for (PCCERT_CONTEXT cert = from && store_ ? CertEnumCertificatesInStore(from, nullptr) : nullptr; cert;
         cert = CertEnumCertificatesInStore(from, cert))
        if (CertAddEncodedCertificateToStore(store_, kEncoding, cert->pbCertEncoded, cert->cbCertEncoded,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr))
            ++count_;
}

bool TrustAnchors::AddFile(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be read";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!store_) {
        *error = "no store for the trust anchors";
        return false;
    }
    // Shared by the PEM and the DER path, so that count_ goes up only for a certificate the store
    // took.
    auto add = [this](const BYTE *der, DWORD size) {
        if (!CertAddEncodedCertificateToStore(store_, kEncoding, der, size, CERT_STORE_ADD_USE_EXISTING, nullptr))
            return false;
        ++count_;
        return true;
    };
    // No value means PEM that could not be read, and an empty list means no CERTIFICATE block at
    // all. Only the second leads on to the DER attempt below. One block that does not decode fails
    // the whole file.
    const std::optional<std::vector<std::vector<BYTE>>> blocks = profiles::PemBlocks(bytes, "CERTIFICATE");
    if (!blocks || !std::all_of(blocks->begin(), blocks->end(), [&add](const std::vector<BYTE> &der) {
            return add(der.data(), static_cast<DWORD>(der.size()));
        })) {
        *error = "holds a PEM certificate that does not decode";
        return false;
    }
    // Without PEM blocks, the file's bytes as a whole are tried as a single DER certificate.
    if (blocks->empty() && !add(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<DWORD>(bytes.size()))) {
        *error = "holds no certificate (PEM or DER)";
        return false;
    }
    return true;
}

// Stricter than CheckExtendedKeyUsage: the purpose must be named itself. A missing or unreadable
// extension gives false, and anyExtendedKeyUsage does not stand in for another purpose.
bool HasExtendedKeyUsage(PCCERT_CONTEXT certificate, const char *oid) {
    DWORD error = 0;
    const std::optional<std::vector<std::string>> usages = UsageIdentifiers(certificate, &error);
    return usages && std::find(usages->begin(), usages->end(), oid) != usages->end();
}

bool CertificateChecks::Passed() const {
    // Failed blocks for each of the six, Skipped for none. Unknown blocks too, except for
    // revocation when it is not required: an unknown revocation with revocationRequired false
    // passes, an unknown trust does not.
    for (const Check *c : {&validity, &keyUsage, &extendedKeyUsage, &trust, &revocation, &timestamp})
        if (c->verdict == Verdict::Failed || (c->verdict == Verdict::Unknown && (c != &revocation || revocationRequired)))
            return false;
    return true;
}

CertificateChecks CheckCertificate(PCCERT_CONTEXT signer, const std::vector<unsigned char> &message,
                                   const CheckOptions &options) {
    CertificateChecks checks;
    // One moment serves both the validity and the trust check, so the two cannot disagree about
    // the time when none is given and the clock is read.
    FILETIME time = FileTimeOf(options.at.value_or(std::time(nullptr)));
    checks.checkedAt = UtcText(time);
    checks.atSigningTime = options.at.has_value();
    checks.timeSource = options.at ? TimeSource::kGiven : TimeSource::kNow;
    // Set before the early returns, so that each result says why revocation was not looked at.
    checks.revocation = {Verdict::Skipped, "not checked: no revocation data at hand"};
    if (!signer) {
        for (Check *c : {&checks.validity, &checks.keyUsage, &checks.extendedKeyUsage, &checks.trust})
            *c = {Verdict::Unknown, "no signer certificate"};
        return checks;
    }
    checks.validity = CheckValidity(signer, &time);
    checks.keyUsage = CheckKeyUsage(signer);
    checks.extendedKeyUsage = CheckExtendedKeyUsage(signer);
    if (!options.checkTrust) {
        checks.trust = {Verdict::Skipped, "not checked: not asked for"};
        return checks;
    }
    ChainAnswer trust = CheckTrust(signer, message, &time, options.anchors, options.intermediates);
    checks.trust = trust.check;
    checks.trustedByGivenAnchor = trust.givenAnchor;
    checks.chain = trust.chain;
    checks.chainEncoded = trust.chainEncoded;
    return checks;
}

const char *VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed: return "passed";
        case Verdict::Failed: return "failed";
        case Verdict::Skipped: return "skipped";
        // Leaves the switch for the return after it, which also answers for a value outside the
        // enumeration. With no default case, a compiler can warn about a new verdict that has no
        // name here.
        case Verdict::Unknown: break;
    }
    return "unknown";
}

std::string UtcText(const FILETIME &time) {
    // The high half is widened before the shift, which a 32-bit value could not take.
    // 116444736000000000 ticks are 11644473600 seconds, hence 0 since 1970, written as 1970-01-01
    // 00:00:00 UTC. Fractions of a second are dropped.
    const long long ticks =
        static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return UtcText(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
}

FILETIME FileTimeOf(std::time_t seconds) {
    // The offset is added while the value is signed, so times between 1601 and 1970 work: -1
    // becomes 11644473599 seconds. For 0 the ticks are 0x019DB1DED53E8000, split into the low half
    // 0xD53E8000 and the high half 0x019DB1DE.
    const unsigned long long ticks =
        static_cast<unsigned long long>(static_cast<long long>(seconds) + kSecondsFrom1601To1970) *
        static_cast<unsigned long long>(kTicksPerSecond);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace korvane::validation
