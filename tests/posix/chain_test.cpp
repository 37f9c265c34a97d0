// Certificate chains of the Linux layer: built through a message's
// certificates to an engine's exclusive roots or the system's folder, with
// every problem on the element it concerns and the base policy's verdict.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "file_time.h"
#include "posix/certificate_authority.h"
#include "posix/seam_fixture.h"

namespace korvane::test {
namespace {

// These small deleters let unique_ptr close the handles of the C interface. A unique_ptr calls its
// deleter for a non-null pointer only, so the owner of a handle that a failed call left null
// releases nothing.
struct CertFree {
    void operator()(const CERT_CONTEXT *c) const { CertFreeCertificateContext(c); }
};
// The flag 0 closes the caller's handle without forcing the store away, so certificate contexts
// taken from it stay usable until they are freed themselves.
struct StoreClose {
    void operator()(void *s) const { CertCloseStore(s, 0); }
};
struct MsgClose {
    void operator()(void *m) const { CryptMsgClose(m); }
};
struct EngineFree {
    void operator()(void *e) const { CertFreeCertificateChainEngine(e); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT *c) const { CertFreeCertificateChain(c); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;
using StorePtr = std::unique_ptr<void, StoreClose>;
using MsgPtr = std::unique_ptr<void, MsgClose>;
using EnginePtr = std::unique_ptr<void, EngineFree>;
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Certificate calls read the X509 part and message calls the PKCS 7 part, so one constant serves
// both.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The encoded bytes are a local that dies on return. That works because
// CertCreateCertificateContext makes its own copy of them. Bytes that do not parse give an empty
// pointer, not an exception.
CertPtr ContextOf(const Issued &issued) {
    Bytes der = issued.certDer();
    return CertPtr(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
}

// Certificates go in with CERT_STORE_ADD_ALWAYS, so a certificate listed twice would be stored
// twice. An empty list gives an empty store. A failed add marks the test as failed but still
// returns the store, since ASSERT macros cannot be used in a function that returns a value.
StorePtr MemoryStore(const std::vector<const Issued *> &certificates) {
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    for (const Issued *c : certificates) {
        Bytes der = c->certDer();
        EXPECT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEncoding, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                                     nullptr));
    }
    return store;
}

EnginePtr ExclusiveEngine(HCERTSTORE roots, DWORD exclusiveFlags = 0) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The size field tells the library which layout of the record it was handed, so it must be set
    // before the call. The other fields stay zero, which leaves the restricted root store unset.
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    config.dwExclusiveFlags = exclusiveFlags;
    HCERTCHAINENGINE engine = nullptr;
    EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine)) << GetLastError();
    return EnginePtr(engine);
}

// Without a time the call gets a null pointer, which means the present moment, and not the zeroed
// FILETIME. The additional store offers issuers to build through but does not make them trusted.
// The default parameters ask for no particular usage; the extended usage test passes its own.
ChainPtr ChainOf(HCERTCHAINENGINE engine, PCCERT_CONTEXT leaf, HCERTSTORE additional,
                 std::optional<std::time_t> at = std::nullopt, CERT_CHAIN_PARA para = {sizeof(CERT_CHAIN_PARA), {}}) {
    FILETIME time{};
    if (at) time = crypt::FileTimeOf(*at);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(CertGetCertificateChain(engine, leaf, at ? &time : nullptr, additional, &para, 0, nullptr, &chain))
        << GetLastError();
    return ChainPtr(chain);
}

CERT_CHAIN_POLICY_STATUS BasePolicy(PCCERT_CHAIN_CONTEXT chain, DWORD flags = 0) {
    CERT_CHAIN_POLICY_PARA para{sizeof para, flags, nullptr};
    // The result fields start with values that no test expects, so a check for 0 or -1 passes only
    // if the call really wrote them. The TRUE it returns says the policy was evaluated; the
    // verdict itself is in dwError.
    CERT_CHAIN_POLICY_STATUS status{sizeof status, 0xFFFFFFFFu, 7, 7, nullptr};
    EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain, &para, &status));
    return status;
}

// Looks at the first simple chain only. Element 0 is the leaf and higher numbers move towards the
// root. There is no range check, so i must be below that chain's cElement.
DWORD ElementErrors(PCCERT_CHAIN_CONTEXT chain, DWORD i) {
    return chain->rgpChain[0]->rgpElement[i]->TrustStatus.dwErrorStatus;
}

// Root, intermediate and a signing leaf under them.
struct Hierarchy {
    // Members are initialised in the order they are declared, and each certificate below the root
    // is signed by the one before it. Reordering these lines would hand Issue an issuer that has
    // not been built yet.
    Issued root = Issue({.commonName = "Korvane Test Root", .ca = true, .serial = 1});
    Issued intermediate = Issue({.commonName = "Korvane Test Intermediate", .ca = true, .serial = 2}, &root);
    Issued leaf = Issue({.commonName = "Korvane Test Leaf", .keyUsage = "critical,digitalSignature", .serial = 3},
                        &intermediate);
};

class ChainTest : public SeamTest {};

TEST_F(ChainTest, ChainsThroughTheMessagesIntermediateToAnExclusiveRoot) {
    Hierarchy h;
    Bytes message = SignedMessage(h.leaf, {&h.intermediate}, "signed content");
    MsgPtr msg(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    // The final TRUE says this is the whole message. The message has to be decoded before the
    // store below is opened on it, because that store draws its certificates from the decoded
    // message.
    ASSERT_TRUE(CryptMsgUpdate(msg.get(), message.data(), static_cast<DWORD>(message.size()), TRUE));
    StorePtr messageStore(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
    // The exclusive store holds the root alone, so the intermediate can come only from the
    // message. If it were not found there, the chain would stop at one element, not three.
    StorePtr roots = MemoryStore({&h.root});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr leaf = ContextOf(h.leaf);

    ChainPtr chain = ChainOf(engine.get(), leaf.get(), messageStore.get());
    ASSERT_EQ(chain->cChain, 1u);
    const CERT_SIMPLE_CHAIN &simple = *chain->rgpChain[0];
    ASSERT_EQ(simple.cElement, 3u);
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
    // Compares pointers, not contents: the chain's first element must refer to the very context
    // the caller passed in.
    EXPECT_EQ(simple.rgpElement[0]->pCertContext, leaf.get());
    char name[128];
    CertGetNameStringA(simple.rgpElement[1]->pCertContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
    EXPECT_STREQ(name, "Korvane Test Intermediate");
    // Issuers found by key identifier, the root its own.
    EXPECT_EQ(simple.rgpElement[0]->TrustStatus.dwInfoStatus, CERT_TRUST_HAS_KEY_MATCH_ISSUER);
    EXPECT_EQ(simple.rgpElement[1]->TrustStatus.dwInfoStatus, CERT_TRUST_HAS_KEY_MATCH_ISSUER);
    EXPECT_EQ(simple.rgpElement[2]->TrustStatus.dwInfoStatus,
              CERT_TRUST_HAS_KEY_MATCH_ISSUER | CERT_TRUST_IS_SELF_SIGNED);
    CERT_CHAIN_POLICY_STATUS status = BasePolicy(chain.get());
    EXPECT_EQ(status.dwError, 0u);
    // With no error there is nothing to point at, so both indexes are -1, not 0, which would name
    // the first chain and the leaf.
    EXPECT_EQ(status.lChainIndex, -1);
    EXPECT_EQ(status.lElementIndex, -1);
}

TEST_F(ChainTest, WithoutTheIntermediateTheChainIsPartial) {
    Hierarchy h;
    StorePtr roots = MemoryStore({&h.root});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr leaf = ContextOf(h.leaf);
    ChainPtr chain = ChainOf(engine.get(), leaf.get(), nullptr);
    EXPECT_EQ(chain->rgpChain[0]->cElement, 1u);
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(chain->rgpChain[0]->TrustStatus.dwErrorStatus, CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(ElementErrors(chain.get(), 0), 0u);  // the chain's problem, not the leaf's
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus, 0u);  // no issuer found
    CERT_CHAIN_POLICY_STATUS status = BasePolicy(chain.get());
    // The partial chain becomes CERT_E_CHAINING. The chain index 0 names the chain at fault, while
    // the element index stays -1 because no single certificate is to blame.
    EXPECT_EQ(status.dwError, CERT_E_CHAINING);
    EXPECT_EQ(status.lChainIndex, 0);
    EXPECT_EQ(status.lElementIndex, -1);
}

TEST_F(ChainTest, SelfSignedCertificateOutsideTheAnchorsIsAnUntrustedRoot) {
    Hierarchy h;
    Issued stranger = Issue({.commonName = "Stranger", .keyUsage = "digitalSignature"});
    StorePtr roots = MemoryStore({&h.root});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr leaf = ContextOf(stranger);
    // Runs the same checks against an engine with its own roots and against the default engine,
    // which uses the system's. The stranger is in neither, so both must give the same answer.
    for (HCERTCHAINENGINE e : {engine.get(), HCCE_CURRENT_USER}) {
        ChainPtr chain = ChainOf(e, leaf.get(), nullptr);
        ASSERT_EQ(chain->rgpChain[0]->cElement, 1u);
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_UNTRUSTED_ROOT);
        EXPECT_TRUE(chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
        CERT_CHAIN_POLICY_STATUS status = BasePolicy(chain.get());
        EXPECT_EQ(status.dwError, CERT_E_UNTRUSTEDROOT);
        EXPECT_EQ(status.lChainIndex, 0);
        EXPECT_EQ(status.lElementIndex, 0);
        // The same chain is judged again with the unknown authority forgiven. The verdict turns to
        // 0, which shows that the untrusted root was the only complaint.
        EXPECT_EQ(BasePolicy(chain.get(), CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG).dwError, 0u);
    }
}

TEST_F(ChainTest, SelfSignedLeafAmongTheAnchorsIsTrusted) {
    // This certificate is not issued as a CA, yet it may be its own anchor: the chain has one
    // element that is both leaf and root, and being in the exclusive store is enough.
    Issued own = Issue({.commonName = "Own Signer", .keyUsage = "critical,digitalSignature,nonRepudiation"});
    StorePtr roots = MemoryStore({&own});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr leaf = ContextOf(own);
    ChainPtr chain = ChainOf(engine.get(), leaf.get(), nullptr);
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
    EXPECT_EQ(BasePolicy(chain.get()).dwError, 0u);
}

// The system's certificate folder, for the object's life, is a file of ours.
class SystemRoots {
public:
    explicit SystemRoots(const std::string &pem) : bundle_(dir_.Write("roots.pem", pem)) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable changes. The variable belongs to the
        // whole process, so tests that use the system's roots must not run beside this object in
        // other threads.
        if (const char *before = std::getenv("SSL_CERT_FILE")) saved_ = before;
        setenv("SSL_CERT_FILE", bundle_.c_str(), 1);
    }
    // An unset variable and one set to an empty text are different states, and the optional keeps
    // them apart. The environment is put back before the members are destroyed, so it stops naming
    // the bundle while dir_ still exists.
    ~SystemRoots() {
        if (saved_) setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
    }

private:
    // Must stay declared before bundle_, whose initialiser writes the file through dir_.
    TempDir dir_;
    std::string bundle_;
    std::optional<std::string> saved_;
};

TEST_F(ChainTest, TheDefaultEngineRootsInTheSystemsCertificateFolder) {
    Hierarchy h;
    SystemRoots system(h.root.certPem());
    // The bundle holds only the root, so the intermediate has to be supplied here. The three
    // elements are then the leaf, this intermediate and the root from the bundle.
    StorePtr issuers = MemoryStore({&h.intermediate});
    CertPtr leaf = ContextOf(h.leaf);
    ChainPtr chain = ChainOf(HCCE_CURRENT_USER, leaf.get(), issuers.get());
    EXPECT_EQ(chain->rgpChain[0]->cElement, 3u);
    EXPECT_EQ(BasePolicy(chain.get()).dwError, 0u);
}

TEST_F(ChainTest, ARestrictedRootMustBeInTheSystemsFolderAndTheRestriction) {
    Hierarchy h;
    Issued other = Issue({.commonName = "Other Root", .ca = true, .serial = 8});
    // Both roots are in the system's bundle, so the second row can fail only because of the
    // restriction: the chain ends at h.root, while the restricted store holds the other root.
    SystemRoots system(h.root.certPem() + other.certPem());
    StorePtr issuers = MemoryStore({&h.intermediate});
    CertPtr leaf = ContextOf(h.leaf);
    struct Row {
        const Issued *restriction;
        DWORD policy;
    } rows[] = {{&h.root, 0}, {&other, CERT_E_UNTRUSTEDROOT}};
    for (const Row &row : rows) {
        StorePtr restricted = MemoryStore({row.restriction});
        CERT_CHAIN_ENGINE_CONFIG config{};
        // The size ends just before hExclusiveRoot, so the library must treat that field as absent
        // and still accept the record.
        config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);  // the oldest layout
        config.hRestrictedRoot = restricted.get();
        HCERTCHAINENGINE engine = nullptr;
        ASSERT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
        EnginePtr owned(engine);
        ChainPtr chain = ChainOf(engine, leaf.get(), issuers.get());
        CERT_CHAIN_POLICY_STATUS status = BasePolicy(chain.get());
        EXPECT_EQ(status.dwError, row.policy);
        if (row.policy) {
            // Element 0 is the leaf, 1 the intermediate and 2 the root, so the blame falls on the
            // root that lies outside the restriction.
            EXPECT_EQ(status.lElementIndex, 2);
        }
    }
}

TEST_F(ChainTest, ValidityIsCheckedAtTheGivenTime) {
    // The root starts a year before the leaf. At June 2019 only the leaf is out of its time, which
    // lets the test expect the fault at element 0.
    Issued root = Issue({.commonName = "Root", .ca = true, .notBefore = UtcTime(2019, 1, 1)});
    Issued leaf = Issue({.commonName = "Leaf 2020", .notBefore = UtcTime(2020, 1, 1), .notAfter = UtcTime(2021, 1, 1),
                         .keyUsage = "digitalSignature", .serial = 9},
                        &root);
    StorePtr roots = MemoryStore({&root});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr context = ContextOf(leaf);
    struct Row {
        std::optional<std::time_t> at;
        // The result expected from CertVerifyTimeValidity: -1 before the certificate's period, 0
        // inside it and 1 after it. For a leaf valid from January 2020 to January 2021, June 2019
        // gives -1 and June 2022 gives 1. The policy does not tell the two sides apart and reports
        // CERT_E_EXPIRED for both.
        LONG validity;
        DWORD policy;
    } rows[] = {
        {UtcTime(2020, 6, 1), 0, 0},
        {UtcTime(2019, 6, 1), -1, CERT_E_EXPIRED},  // the root is valid then, the leaf not yet
        {UtcTime(2022, 6, 1), 1, CERT_E_EXPIRED},
        {std::nullopt, 1, CERT_E_EXPIRED},  // now
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.at ? static_cast<long long>(*row.at) : -1LL);
        ChainPtr chain = ChainOf(engine.get(), context.get(), nullptr, row.at);
        EXPECT_EQ(ElementErrors(chain.get(), 0), row.policy ? CERT_TRUST_IS_NOT_TIME_VALID : 0u);
        CERT_CHAIN_POLICY_STATUS status = BasePolicy(chain.get());
        EXPECT_EQ(status.dwError, row.policy);
        if (row.policy) {
            EXPECT_EQ(status.lElementIndex, 0);
        }
        EXPECT_EQ(BasePolicy(chain.get(), CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG).dwError, 0u);
        // The fallback 0 only fills the variable. When the row has no time, the next line passes a
        // null pointer, so the check uses the present moment and not 1970.
        FILETIME time = crypt::FileTimeOf(row.at.value_or(0));
        EXPECT_EQ(CertVerifyTimeValidity(row.at ? &time : nullptr, context->pCertInfo), row.validity);
    }
}

TEST_F(ChainTest, AnExpiredIntermediateMarksItsOwnElement) {
    Issued root = Issue({.commonName = "Root", .ca = true});
    Issued intermediate = Issue({.commonName = "Old Intermediate", .ca = true, .notBefore = UtcTime(2020, 1, 1),
                                 .notAfter = UtcTime(2021, 1, 1), .serial = 2},
                                &root);
    Issued leaf = Issue({.commonName = "Leaf", .keyUsage = "digitalSignature", .serial = 3}, &intermediate);
    StorePtr roots = MemoryStore({&root});
    StorePtr issuers = MemoryStore({&intermediate});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr context = ContextOf(leaf);
    // No time is given, so the chain is judged as of now, long after the intermediate ended in
    // 2021. The leaf below it must keep a clear status, since its own dates are fine.
    ChainPtr chain = ChainOf(engine.get(), context.get(), issuers.get());
    EXPECT_EQ(ElementErrors(chain.get(), 0), 0u);
    EXPECT_EQ(ElementErrors(chain.get(), 1), CERT_TRUST_IS_NOT_TIME_VALID);
    EXPECT_EQ(BasePolicy(chain.get()).lElementIndex, 1);
}

TEST_F(ChainTest, ABrokenSignatureOnTheLeafIsReported) {
    Hierarchy h;
    Bytes der = h.leaf.certDer();
    // The signature is the last field of an encoded certificate. Flipping one bit there leaves the
    // lengths and the signed part as they were, so the context can still be created and only the
    // signature check fails.
    der[der.size() - 5] ^= 0x01;  // inside the signature value
    CertPtr broken(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    ASSERT_NE(broken, nullptr);
    StorePtr roots = MemoryStore({&h.root});
    StorePtr issuers = MemoryStore({&h.intermediate});
    EnginePtr engine = ExclusiveEngine(roots.get());
    ChainPtr chain = ChainOf(engine.get(), broken.get(), issuers.get());
    // Tests the one bit instead of comparing the whole status, so other errors on the same element
    // would not fail this line.
    EXPECT_TRUE(ElementErrors(chain.get(), 0) & CERT_TRUST_IS_NOT_SIGNATURE_VALID);
    CERT_CHAIN_POLICY_STATUS status = BasePolicy(chain.get());
    EXPECT_EQ(status.dwError, TRUST_E_CERT_SIGNATURE);
    EXPECT_EQ(status.lElementIndex, 0);
}

TEST_F(ChainTest, ACaCertificateAnchorsOnlyWhenTheEngineAllowsIt) {
    Hierarchy h;
    StorePtr anchors = MemoryStore({&h.intermediate});
    CertPtr leaf = ContextOf(h.leaf);
    EnginePtr rootsOnly = ExclusiveEngine(anchors.get());
    // The anchor is not self-signed, so without the flag it does not end the chain, which counts
    // as partial. The temporary chain lives until the end of the full expression, and BasePolicy
    // returns its status by value, so nothing refers to the freed chain.
    EXPECT_EQ(BasePolicy(ChainOf(rootsOnly.get(), leaf.get(), nullptr).get()).dwError, CERT_E_CHAINING);
    EnginePtr caAnchors = ExclusiveEngine(anchors.get(), CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG);
    ChainPtr chain = ChainOf(caAnchors.get(), leaf.get(), nullptr);
    // With the flag the chain stops at the intermediate: leaf and anchor make two elements, and
    // the root is not needed.
    EXPECT_EQ(chain->rgpChain[0]->cElement, 2u);
    EXPECT_EQ(BasePolicy(chain.get()).dwError, 0u);
}

TEST_F(ChainTest, RequestedExtendedUsageIsCheckedOnEveryElement) {
    Issued root = Issue({.commonName = "Root", .ca = true});
    Issued leaf = Issue({.commonName = "Server", .keyUsage = "digitalSignature", .extendedKeyUsage = "serverAuth",
                         .serial = 5},
                        &root);
    StorePtr roots = MemoryStore({&root});
    EnginePtr engine = ExclusiveEngine(roots.get());
    CertPtr context = ContextOf(leaf);
    LPSTR codeSigning = const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING);
    LPSTR serverAuth = const_cast<LPSTR>("1.3.6.1.5.5.7.3.1");
    // The leaf allows serverAuth only. Asking for both with AND therefore fails on code signing,
    // while OR is met by serverAuth alone. The root carries no extended usage, and the rows that
    // expect 0 show that this does not limit the chain.
    LPSTR both[] = {codeSigning, serverAuth};
    struct Row {
        DWORD type;
        DWORD count;
        LPSTR *oids;
        DWORD policy;
    } rows[] = {
        {USAGE_MATCH_TYPE_AND, 1, &codeSigning, CERT_E_WRONG_USAGE},
        {USAGE_MATCH_TYPE_AND, 1, &serverAuth, 0},
        {USAGE_MATCH_TYPE_AND, 2, both, CERT_E_WRONG_USAGE},
        {USAGE_MATCH_TYPE_OR, 2, both, 0},
    };
    for (const Row &row : rows) {
        CERT_CHAIN_PARA para{sizeof para, {row.type, {row.count, row.oids}}};
        ChainPtr chain = ChainOf(engine.get(), context.get(), nullptr, std::nullopt, para);
        EXPECT_EQ(BasePolicy(chain.get()).dwError, row.policy) << row.type << " " << row.count;
        EXPECT_EQ(BasePolicy(chain.get(), CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG).dwError, 0u);
    }
}

TEST_F(ChainTest, IntendedKeyUsageGivesTheExtensionsBits) {
    struct Row {
        std::string keyUsage;
        BOOL present;
        // The first byte of the key usage extension, counted from the highest bit:
        // digitalSignature is 0x80, nonRepudiation 0x40 and keyEncipherment 0x20. The first row
        // thus expects 0x80 + 0x40 = 0xC0.
        BYTE bits;
    } rows[] = {
        {"critical,digitalSignature,nonRepudiation", TRUE, 0xC0},
        {"keyEncipherment", TRUE, 0x20},
        {"", FALSE, 0x00},
    };
    for (const Row &row : rows) {
        Issued issued = Issue({.commonName = "Usage", .keyUsage = row.keyUsage});
        CertPtr context = ContextOf(issued);
        // Filled with ones so that a zero in the second byte proves the call cleared the room it
        // did not need.
        BYTE bits[2] = {0xFF, 0xFF};
        // FALSE can mean either a failure or a missing extension. The missing one is told by a
        // last error of ERROR_SUCCESS, so a nonzero value is planted first to show that the call
        // itself resets it.
        SetLastError(0x1234);
        EXPECT_EQ(CertGetIntendedKeyUsage(kEncoding, context->pCertInfo, bits, sizeof bits), row.present)
            << row.keyUsage;
        if (row.present) {
            EXPECT_EQ(bits[0], row.bits) << row.keyUsage;
            EXPECT_EQ(bits[1], 0) << row.keyUsage;
        } else {
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        }
    }
}

TEST_F(ChainTest, EnhancedKeyUsageGivesTheExtensionsPurposes) {
    constexpr DWORD kOnly = CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG;
    Issued plain = Issue({.commonName = "No Purposes"});
    CertPtr none = ContextOf(plain);
    DWORD size = 0;
    SetLastError(0);
    // A certificate without the extension is reported as CRYPT_E_NOT_FOUND, already when only the
    // size is asked for.
    EXPECT_FALSE(CertGetEnhancedKeyUsage(none.get(), kOnly, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    Issued issued = Issue({.commonName = "Purposes", .extendedKeyUsage = "emailProtection,1.2.3.4"});
    CertPtr context = ContextOf(issued);
    SetLastError(0);
    EXPECT_FALSE(CertGetEnhancedKeyUsage(context.get(), 0, nullptr, &size));  // only the extension is read
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    ASSERT_TRUE(CertGetEnhancedKeyUsage(context.get(), kOnly, nullptr, &size));
    // The result begins with a structure that holds a pointer, so the room must be aligned for it,
    // which a plain byte array does not promise. The division rounds down and the + 1 makes up for
    // it: with 16-byte elements, a size of 40 gives 2 + 1 = 3 elements, or 48 bytes.
    std::vector<std::max_align_t> room(size / sizeof(std::max_align_t) + 1);
    auto *usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(room.data());
    // One byte short of what is needed. The call must refuse and write the full size back into
    // small, so that a caller can make room and try again.
    DWORD small = size - 1;
    SetLastError(0);
    EXPECT_FALSE(CertGetEnhancedKeyUsage(context.get(), kOnly, usage, &small));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    ASSERT_TRUE(CertGetEnhancedKeyUsage(context.get(), kOnly, usage, &size));
    ASSERT_EQ(usage->cUsageIdentifier, 2u);
    EXPECT_STREQ(usage->rgpszUsageIdentifier[0], szOID_PKIX_KP_EMAIL_PROTECTION);
    EXPECT_STREQ(usage->rgpszUsageIdentifier[1], "1.2.3.4");
    // Every text lies inside the caller's room.
    const BYTE *begin = reinterpret_cast<const BYTE *>(usage), *end = begin + size;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const BYTE *text = reinterpret_cast<const BYTE *>(usage->rgpszUsageIdentifier[i]);
        EXPECT_TRUE(text >= begin && text + std::strlen(usage->rgpszUsageIdentifier[i]) < end);
    }
}

TEST_F(ChainTest, MemoryStoreAddsByDisposition) {
    Issued a = Issue({.commonName = "A"});
    Bytes der = a.certDer();
    const DWORD size = static_cast<DWORD>(der.size());
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    PCCERT_CONTEXT first = nullptr, again = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEncoding, der.data(), size, CERT_STORE_ADD_NEW, &first));
    CertPtr firstOwned(first);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), kEncoding, der.data(), size, CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
    // The same bytes are already stored, so this hands back the existing context instead of a
    // second one. It still counts as another reference, which is why again gets an owner of its
    // own beside first.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEncoding, der.data(), size, CERT_STORE_ADD_USE_EXISTING,
                                                 &again));
    CertPtr againOwned(again);
    EXPECT_EQ(again, first);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEncoding, der.data(), size, CERT_STORE_ADD_ALWAYS, nullptr));
    int count = 0;
    // Each call frees the context it is given and returns the next, so running to the null end
    // leaves nothing to free. Leaving the loop early would leave one context held. The two entries
    // are the first add and the one by CERT_STORE_ADD_ALWAYS.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c)) != nullptr;) ++count;
    EXPECT_EQ(count, 2);
    // An encoded certificate starts with the tag of a sequence, 0x30. Here the first byte is 1, so
    // the tag is refused.
    const BYTE garbage[] = {1, 2, 3};
    EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), kEncoding, garbage, 3, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
}

TEST_F(ChainTest, Base64TextDecodesWithOrWithoutItsPemLines) {
    Issued a = Issue({.commonName = "A"});
    const std::string pem = "leading text\n" + a.certPem();
    // The 99s are not expected results, so the later checks show that the call filled in both
    // values.
    DWORD size = 0, skipped = 99, format = 99;
    // A length of 0 means the text runs to its closing zero, and a null output asks only for the
    // decoded size.
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(size, a.certDer().size());
    Bytes out(size);
    DWORD small = size - 1;
    EXPECT_FALSE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, out.data(), &small, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                     out.data(), &size, &skipped, &format));
    EXPECT_EQ(out, a.certDer());
    // The text before the header line is "leading text" and a line break, 12 + 1 = 13 characters.
    EXPECT_EQ(skipped, 13u);
    EXPECT_EQ(format, CRYPT_STRING_BASE64HEADER);
    // Decodes across the line break: "YWJj" gives "abc" and "ZA==" gives "d", four bytes in all.
    const std::string bare = "YWJj\nZA==";
    size = 4;
    Bytes abcd(4);
    ASSERT_TRUE(CryptStringToBinaryA(bare.c_str(), 0, CRYPT_STRING_BASE64, abcd.data(), &size, nullptr, nullptr));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(abcd, ToBytes("abcd"));
    // One text has no header line, the other has both lines around characters that are not Base64.
    // Both must fail even when only the size is asked for.
    for (const char *bad : {"no header here", "-----BEGIN X-----\n!!!!\n-----END X-----\n"}) {
        EXPECT_FALSE(CryptStringToBinaryA(bad, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
}

TEST_F(ChainTest, RecordsOfTheWrongSizeAreRefused) {
    Issued a = Issue({.commonName = "A"});
    CertPtr context = ContextOf(a);
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = 12;
    // The handle starts as a non-null dummy, so the check for null below proves that a refused
    // call clears the caller's variable. The chain pointer further down is set up the same way.
    HCERTCHAINENGINE engine = reinterpret_cast<HCERTCHAINENGINE>(0x1);
    EXPECT_FALSE(CertCreateCertificateChainEngine(&config, &engine));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    EXPECT_EQ(engine, nullptr);
    CERT_CHAIN_PARA para{4, {}};
    PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(0x1);
    EXPECT_FALSE(CertGetCertificateChain(nullptr, context.get(), nullptr, nullptr, &para, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
    EXPECT_EQ(chain, nullptr);
    CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, nullptr};
    // The status record has its proper size, and null policy parameters are accepted elsewhere in
    // these tests, so the refusal here comes from the null chain.
    EXPECT_FALSE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, nullptr, nullptr, &status));
    EXPECT_EQ(GetLastError(), E_INVALIDARG);
}

// A host's whole road to a verdict; each step in turn fails through the seam,
// and whatever the host had been given is released.
TEST_F(ChainTest, EveryStepFailsThroughTheSeamAndNothingIsLeft) {
    Hierarchy h;
    Bytes rootDer = h.root.certDer();
    Bytes message = SignedMessage(h.leaf, {&h.intermediate}, "signed content");
    CertPtr leaf = ContextOf(h.leaf);
    // Counted after the leaf context is made, because that context outlives every run of the road
    // and belongs to the baseline.
    const long heldBefore = seam::LiveTotal();
    // Every return reads GetLastError into its result before the local owners are destroyed, so
    // their clean-up calls cannot overwrite the error. Destruction runs backwards from the chain
    // to the message, which closes the message's store before the message it was opened on.
    auto road = [&]() -> std::pair<bool, DWORD> {
        MsgPtr msg(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
        if (!msg || !CryptMsgUpdate(msg.get(), message.data(), static_cast<DWORD>(message.size()), TRUE))
            return {false, GetLastError()};
        StorePtr messageStore(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
        if (!messageStore) return {false, GetLastError()};
        StorePtr roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        if (!roots) return {false, GetLastError()};
        if (!CertAddEncodedCertificateToStore(roots.get(), kEncoding, rootDer.data(),
                                              static_cast<DWORD>(rootDer.size()), CERT_STORE_ADD_ALWAYS, nullptr))
            return {false, GetLastError()};
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = sizeof config;
        config.hExclusiveRoot = roots.get();
        HCERTCHAINENGINE rawEngine = nullptr;
        if (!CertCreateCertificateChainEngine(&config, &rawEngine)) return {false, GetLastError()};
        EnginePtr engine(rawEngine);
        CERT_CHAIN_PARA para{sizeof para, {}};
        PCCERT_CHAIN_CONTEXT rawChain = nullptr;
        if (!CertGetCertificateChain(engine.get(), leaf.get(), nullptr, messageStore.get(), &para, 0, nullptr,
                                     &rawChain))
            return {false, GetLastError()};
        ChainPtr chain(rawChain);
        CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, nullptr};
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), nullptr, &status))
            return {false, GetLastError()};
        return {status.dwError == 0, status.dwError};
    };
    // A run with no planned failure must succeed first. Otherwise the failures below could come
    // from a broken setup instead of the step each row names.
    ASSERT_EQ(road(), std::make_pair(true, DWORD{0}));
    struct Row {
        const char *op;
        // Which call of that name fails, counted from 1. The road opens two stores, so
        // CertOpenStore 1 is the message's store and 2 is the one for the roots.
        unsigned occurrence;
    } rows[] = {
        {"CryptMsgOpenToDecode", 1},
        {"CryptMsgUpdate", 1},
        {"CertOpenStore", 1},
        {"CertOpenStore", 2},
        {"CertAddEncodedCertificateToStore", 1},
        {"CertCreateCertificateChainEngine", 1},
        {"CertGetCertificateChain", 1},
        {"CertVerifyCertificateChainPolicy", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.op) + " #" + std::to_string(row.occurrence));
        // Drops the previous row's plan so that only this row's step fails.
        seam::ClearPlan();
        seam::FailCall(row.op, row.occurrence);
        auto [trusted, error] = road();
        EXPECT_FALSE(trusted);
        EXPECT_NE(error, 0u);
        // The road has returned by now and its owners are gone, so whatever exceeds the baseline
        // was left behind by the failing path. Chains and engines are also compared with zero,
        // since none is held outside the road.
        EXPECT_EQ(seam::LiveTotal(), heldBefore) << seam::LiveSummary();
        EXPECT_EQ(seam::Live(seam::Kind::Chain), 0);
        EXPECT_EQ(seam::Live(seam::Kind::ChainEngine), 0);
    }
}

}  // namespace
}  // namespace korvane::test
