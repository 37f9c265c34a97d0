// Keys on PKCS#11 tokens (a private SoftHSM2 token): the "MY" store, key
// handles that are token sessions, the signature PIN as the token login,
// signing on the token through the exports, and the release of sessions and
// modules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "pkcs11_module.h"
#include "platform_api.h"
#include "support/sign_exports.h"
#include "posix/signer.h"
#include "posix/token_fixture.h"

namespace korvane::test {
namespace {

// Copies the DER bytes, so the result stays valid after the context is freed.
Bytes EncodedOf(PCCERT_CONTEXT cert) { return Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded); }

// The key handle cached with the context, as the signing exports take it; 0
// when there is none.
HCRYPTPROV_OR_NCRYPT_KEY_HANDLE CachedKeyOf(PCCERT_CONTEXT cert) {
    // With the cache flag the handle belongs to the certificate context, so callers of this helper
    // must not release it, and callerFree needs no look. The handle is good for as long as the
    // context lives.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL callerFree = TRUE;
    return CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, &spec, &callerFree) ? key
                                                                                                            : 0;
}

// Signs and keeps just the result code, for tests that ask whether signing works. The buffer and
// its length are new on each call, so a length changed by an earlier signing cannot reach the next
// one.
ResultCode SignAll(const std::string &path, PCCERT_CONTEXT cert, const char *pin) {
    BYTE out[8192];
    DWORD length = sizeof out;
    return SignMessage_SHA1_ALL(path.c_str(), cert, out, &length, 4096, pin);
}

TEST_F(TokenTest, MyStoreHoldsTheCertificateWhoseKeyIsOnTheToken) {
    HCERTSTORE stores[] = {CertOpenSystemStoreA(0, "MY"),
                           CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY")};
    // Both ways of opening the store must list the same single certificate.
    for (HCERTSTORE store : stores) {
        ASSERT_NE(store, nullptr);
        PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(EncodedOf(cert), SharedIdentity().certDer());
        // Enumeration frees the context passed in as the previous one. This call therefore shows
        // that no second certificate follows and also gives up the first, so nothing is left to
        // free before the store is closed.
        EXPECT_EQ(CertEnumCertificatesInStore(store, cert), nullptr);
        CertCloseStore(store, 0);
    }
    EXPECT_EQ(seam::Live(seam::Kind::Module), 0);  // nothing of the store outlives it
    EXPECT_EQ(CertOpenSystemStoreA(0, "ROOT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(TokenTest, WithoutANamedModuleTheTokensP11KitRegistersAreSearched) {
    // SetUp named the SoftHSM2 module directly; without the variable ConfiguredModulePath() falls
    // back to another path, which is checked for next. SOFTHSM2_CONF stays set, so SoftHSM2 still
    // finds this test's private token when it is reached that way.
    unsetenv("KORVANE_PKCS11_MODULE");
    if (access(crypt::ConfiguredModulePath().c_str(), R_OK) != 0 ||
        access("/usr/share/p11-kit/modules/softhsm2.module", R_OK) != 0)
        GTEST_SKIP() << "p11-kit's proxy module or SoftHSM2's registration with it is not installed";
    // p11-kit's trust anchors are certificates without keys: not in the store.
    HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
    ASSERT_NE(store, nullptr);
    // Each step of the loop hands the previous context back to be freed, and the loop runs until
    // null, so no context is left over.
    std::vector<Bytes> listed;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
        listed.push_back(EncodedOf(c));
    CertCloseStore(store, 0);
    // The whole list is compared, so one certificate without a key would already make it fail.
    EXPECT_EQ(listed, std::vector<Bytes>{SharedIdentity().certDer()});
    const std::string file = token_->dir().Write("content", PatternBytes(1000));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    EXPECT_TRUE(OpensslVerifies(token_->dir(), SignToBytes(SignExport::All, file, 0, cert.get(), 1000), file));
}

// Comparing the bytes works because nothing in these signatures is random or depends on the time:
// salted padding or a signing time would make two signatures over the same content differ. The
// OpenSSL check then shows that the common result is also valid.
TEST_F(TokenTest, TokenSignatureIsTheSoftwareKeysSignatureAndVerifies) {
    const std::string file = token_->dir().Write("content", PatternBytes(70001));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    const Bytes onToken = SignToBytes(SignExport::All, file, 0, cert.get(), 1000);
    ASSERT_FALSE(onToken.empty());
    ImportedSigner software;
    EXPECT_EQ(onToken, SignToBytes(SignExport::All, file, 0, software.cert(), 1000));
    EXPECT_TRUE(OpensslVerifies(token_->dir(), onToken, file));
}

TEST_F(TokenTest, KeyHandleIsOneSessionCachedWithTheContext) {
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE first = 0, second = 0, own = 0;
    DWORD spec = 0;
    BOOL callerFree = TRUE;
    // The live session count follows ownership. Two cached requests give one handle and one
    // session, and callerFree is FALSE because the context keeps it. A request without the flag
    // opens a second session that the caller must release, so the count goes 1, 2 and back to 1.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &first, &spec,
                                                  &callerFree));
    EXPECT_EQ(spec, AT_KEYEXCHANGE);
    EXPECT_FALSE(callerFree);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &second, &spec,
                                                  &callerFree));
    EXPECT_EQ(first, second);
    EXPECT_EQ(seam::Live(seam::Kind::Session), 1);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert.get(), 0, nullptr, &own, &spec, &callerFree));
    EXPECT_TRUE(callerFree);
    EXPECT_NE(own, first);
    EXPECT_EQ(seam::Live(seam::Kind::Session), 2);
    EXPECT_TRUE(CryptReleaseContext(own, 0));
    EXPECT_EQ(seam::Live(seam::Kind::Session), 1);
    // Both sessions ran on one loaded module, and the cached session still holds it after the
    // other is released.
    EXPECT_EQ(seam::Live(seam::Kind::Module), 1);
}

TEST_F(TokenTest, SignaturePinIsTheTokenLogin) {
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    const HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = CachedKeyOf(cert.get());
    ASSERT_NE(key, 0u);
    struct Case {
        const char *pin;
        BOOL taken;
        DWORD error;
    };
    // The right PIN comes first and last. The closing row shows that three refusals in a row leave
    // the handle able to log in again.
    const Case cases[] = {{kTokenPin, TRUE, 0}, {"0000", FALSE, SCARD_W_WRONG_CHV}, {"", FALSE, SCARD_W_WRONG_CHV},
                          {nullptr, FALSE, SCARD_W_WRONG_CHV}, {kTokenPin, TRUE, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pin ? std::string("pin '") + c.pin + "'" : "null pin");
        // Success is expected to leave the last error at 0. Without this reset the closing row
        // would still see SCARD_W_WRONG_CHV from the null PIN before it.
        SetLastError(0);
        EXPECT_EQ(CryptSetProvParam(key, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(c.pin), 0), c.taken);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(TokenTest, PinTheTokenRefusesFailsTheSigningAndLeavesTheTokenUsable) {
    const std::string file = token_->dir().Write("content", PatternBytes(5000));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    const char *refused[] = {"0000", "", nullptr};
    // Each round signs with the right PIN, then a refused one, then the right one again. The first
    // makes sure a login exists that the refused call could wrongly lean on; the last shows that
    // the cached session still works.
    for (const char *pin : refused) {
        SCOPED_TRACE(pin ? std::string("pin '") + pin + "'" : "null pin");
        EXPECT_EQ(SignAll(file, cert.get(), kTokenPin), KORVANE_OK);  // a login before does not carry over
        EXPECT_EQ(SignAll(file, cert.get(), pin), 5);
        // The counts are read before the next signing, so they show what the failed call itself
        // left behind.
        EXPECT_EQ(seam::Live(seam::Kind::Message), 0);
        EXPECT_EQ(seam::Live(seam::Kind::Session), 1);  // the context's own
        EXPECT_EQ(SignAll(file, cert.get(), kTokenPin), KORVANE_OK);
    }
}

TEST_F(TokenTest, LeadingBytesSignOnlyOnATokenLoggedInThroughTheSharedContext) {
    const std::string file = token_->dir().Write("content", PatternBytes(5000));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    BYTE out[8192];
    DWORD length = sizeof out;
    // Nobody has logged in yet, so both calls fail, but with different codes: 4096 bytes are an
    // exact multiple of the 4096 passed after the length and give 5, while 4500 bytes leave a rest
    // of 500 over 1000 and give 6.
    EXPECT_EQ(SignMessage_SHA1_D(file.c_str(), 4096, cert.get(), out, &length, 4096, nullptr), 5);
    EXPECT_EQ(SignMessage_SHA1_D(file.c_str(), 4500, cert.get(), out, &length, 1000, nullptr), 6);
    // This signing logs in the session cached with the context. The next call uses the same
    // context and finds the login there, which is why it now succeeds.
    ASSERT_EQ(SignAll(file, cert.get(), kTokenPin), KORVANE_OK);
    // The length is the buffer's capacity going in and the signature's size coming out, so it must
    // be set back to the full 8192 before the buffer is used again.
    length = sizeof out;
    ASSERT_EQ(SignMessage_SHA1_D(file.c_str(), 4000, cert.get(), out, &length, 1000, nullptr), KORVANE_OK);
    // OpenSSL checks against a file of just the signed bytes. This needs PatternBytes(4000) to
    // equal the first 4000 bytes of PatternBytes(5000).
    const std::string leading = token_->dir().Write("leading", PatternBytes(4000));
    EXPECT_TRUE(OpensslVerifies(token_->dir(), Bytes(out, out + length), leading));
}

TEST_F(TokenTest, CertificateWhoseTokenWasRemovedHasNoKey) {
    const std::string file = token_->dir().Write("content", PatternBytes(100));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    // The context is taken before the token goes, since the test needs a certificate that outlives
    // its key. Signing then stops at getting the key, with result 2, and does not reach the PIN.
    token_->Remove();
    EXPECT_EQ(SignAll(file, cert.get(), kTokenPin), 2);
    EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);
}

TEST_F(TokenTest, TokenFailuresReleaseWhatTheCallAcquired) {
    const std::string file = token_->dir().Write("content", PatternBytes(5000));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    struct Case {
        const char *op;
        seam::Outcome outcome;
        ResultCode result;
    };
    // Out of memory on the token's road is the memory exception.
    const Case cases[] = {{"C_OpenSession", seam::Outcome::Fail, 2},
                          {"C_Sign", seam::Outcome::Fail, 5},
                          {"C_Login", seam::Outcome::OutOfMemory, KORVANE_PLATFORM_EXCEPTION},
                          {"C_Sign", seam::Outcome::OutOfMemory, KORVANE_PLATFORM_EXCEPTION}};
    // The C_OpenSession row has to come first. The good signing at the end of a round leaves a
    // session cached with the context, and later signings reuse it, so a planned failure of
    // C_OpenSession would no longer be met.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        seam::FailCall(c.op, 1, c.outcome);
        EXPECT_EQ(SignAll(file, cert.get(), kTokenPin), c.result);
        EXPECT_EQ(seam::Live(seam::Kind::Message), 0);
        EXPECT_EQ(seam::Live(seam::Kind::OpenFile), 0);
        // The plan is still in place here but names just the first call, which has already failed,
        // so this signing succeeds on the same context. Clearing it afterwards lets the next row
        // start its own count.
        EXPECT_EQ(SignAll(file, cert.get(), kTokenPin), KORVANE_OK);
        seam::ClearPlan();
    }
}

TEST_F(TokenTest, ThreadsSharingOneContextShareItsSession) {
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    // The files are 20000 and 21000 bytes long, so a signature that mixed up the two threads' data
    // would not verify against its own file.
    constexpr int kThreads = 2;
    std::string files[kThreads];
    Bytes signatures[kThreads];
    for (int i = 0; i < kThreads; ++i)
        files[i] = token_->dir().Write("content" + std::to_string(i),
                                       PatternBytes(20000 + 1000 * static_cast<std::size_t>(i)));
    {
        // The jthreads join when this block ends, so the signatures are read below only after both
        // threads have finished.
        std::jthread threads[kThreads];
        for (int i = 0; i < kThreads; ++i)
            threads[i] = std::jthread([&, i] {
                // Each thread writes its own slot, so no lock is needed. A slot is overwritten in
                // each of the five rounds, and the last signature is the one verified.
                for (int round = 0; round < 5; ++round)
                    signatures[i] = SignToBytes(SignExport::All, files[i], 0, cert.get(), 512);
            });
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_FALSE(signatures[i].empty()) << "thread " << i;
        EXPECT_TRUE(OpensslVerifies(token_->dir(), signatures[i], files[i])) << "thread " << i;
    }
    // Neither thread had a cached key to begin with, so both may ask for one at the same moment;
    // one session must still be all that remains.
    EXPECT_EQ(seam::Live(seam::Kind::Session), 1);
}

// Two threads share one context: one hands over the right PIN, the other a
// wrong, an empty or a null one. Only the second one's signatures fail.
TEST_F(TokenTest, ConcurrentRefusedPinFailsOnlyItsOwnSignature) {
    // A file each: the exclusive open would keep one thread out of the other's.
    const std::string rightFile = token_->dir().Write("right", PatternBytes(3000));
    const std::string wrongFile = token_->dir().Write("wrong", PatternBytes(3000));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    constexpr int kRounds = 40;
    // Each counter is changed by one thread and read after the join. wrongSigned counts any result
    // other than 5, so a refused PIN that failed with a different code would show up too.
    int rightFailed = 0, wrongSigned = 0;
    {
        std::jthread right([&] {
            for (int round = 0; round < kRounds; ++round)
                if (SignAll(rightFile, cert.get(), kTokenPin) != KORVANE_OK) ++rightFailed;
        });
        std::jthread wrong([&] {
            const char *refused[] = {"0000", "", nullptr};
            // The rounds take the three PINs in turn: of 40 rounds, "0000" gets 14 and the empty
            // and null PINs 13 each.
            for (int round = 0; round < kRounds; ++round)
                if (SignAll(wrongFile, cert.get(), refused[round % 3]) != 5) ++wrongSigned;
        });
    }
    EXPECT_EQ(rightFailed, 0);
    EXPECT_EQ(wrongSigned, 0);
    EXPECT_EQ(seam::Live(seam::Kind::Session), 1);
}

// An empty or null PIN is refused before the session is touched: a login made
// with the right PIN still serves a signature without a PIN of its own.
TEST_F(TokenTest, EmptyOrNullPinLeavesTheLoginAsItWas) {
    const std::string file = token_->dir().Write("content", PatternBytes(3000));
    TokenCertificate cert;
    ASSERT_NE(cert.get(), nullptr);
    const HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = CachedKeyOf(cert.get());
    ASSERT_NE(key, 0u);
    // This login is the one that both rounds of the loop rely on; it is not repeated between them.
    ASSERT_TRUE(CryptSetProvParam(key, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(kTokenPin), 0));
    // The cast gives both elements the type const char *; with a bare nullptr the list would have
    // no single element type and the loop would not compile.
    for (const char *pin : {"", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(pin ? "empty pin" : "null pin");
        EXPECT_FALSE(CryptSetProvParam(key, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(pin), 0));
        ResultCode other = -1;
        // The thread is joined at once, so nothing runs in parallel. Signing on another thread
        // shows that the login belongs to the shared session and not to the thread that made it.
        std::jthread([&] {
            BYTE out[8192];
            DWORD length = sizeof out;
            other = SignMessage_SHA1_D(file.c_str(), 3000, cert.get(), out, &length, 1000, nullptr);
        }).join();
        EXPECT_EQ(other, KORVANE_OK);
    }
}

// A host that has used a token, after a refused PIN, exits cleanly whether
// or not it let go of the certificate first.
TEST_F(TokenTest, ProcessThatUsedATokenExitsCleanly) {
    const std::string file = token_->dir().Write("content", PatternBytes(100));
    static PCCERT_CONTEXT kept = nullptr;  // reachable: a context the host still holds at exit
    for (bool release : {true, false}) {
        SCOPED_TRACE(release ? "released" : "still held");
        // The statement runs in a child process, so the parent's token state is not touched.
        // std::exit runs the exit handlers and static destructors, also with the certificate still
        // held in the second round. A crash there ends the child by a signal, and an unexpected
        // signing result gives 1; both differ from the expected 0.
        EXPECT_EXIT(
            {
                kept = FirstTokenCertificate();
                const bool refused = SignAll(file, kept, "0000") == 5;
                const bool signed_ = SignAll(file, kept, kTokenPin) == KORVANE_OK;
                if (release) CertFreeCertificateContext(kept);
                std::exit(refused && signed_ ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Derives from SeamTest and not from TokenTest, so these tests also run where SoftHSM2 is not
// installed.
class TokenModuleTest : public SeamTest {
protected:
    // The test sets the variable itself, and it is removed here so that later tests in the process
    // do not pick up a module that cannot serve them.
    void TearDown() override {
        unsetenv("KORVANE_PKCS11_MODULE");
        SeamTest::TearDown();
    }
};

TEST_F(TokenModuleTest, ModuleThatCannotBeLoadedGivesNoStoreAndSaysWhy) {
    struct Case {
        std::string module;
        DWORD error;
    };
    // The first path names no file, while the second names a library that is not a PKCS#11 module,
    // and the two errors keep these cases apart.
    const Case cases[] = {{"/nonexistent/korvane-no-such-module.so", ERROR_MOD_NOT_FOUND},
                          {KORVANE_PLATFORM_LIBRARY, NTE_PROVIDER_DLL_FAIL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        setenv("KORVANE_PKCS11_MODULE", c.module.c_str(), 1);
        // A capture is made for each case, so the single expected line can only come from this
        // attempt to open the store.
        DebugCapture debug;
        EXPECT_EQ(CertOpenSystemStoreA(0, "MY"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        const auto lines = debug.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.module), std::string::npos) << lines[0];
    }
}

TEST(TokenErrorTest, TokenAnswersBecomeThePlatformsValues) {
    struct Case {
        CK_RV rv;
        DWORD error;
    };
    // Several token answers share one platform value: a wrong PIN and a PIN of the wrong length
    // both read as a wrong PIN, and an absent token and a removed device both as no card. A locked
    // PIN stays distinct, because trying again does not help there.
    const Case cases[] = {{CKR_PIN_INCORRECT, SCARD_W_WRONG_CHV},
                          {CKR_PIN_LEN_RANGE, SCARD_W_WRONG_CHV},
                          {CKR_PIN_LOCKED, SCARD_W_CHV_BLOCKED},
                          {CKR_USER_NOT_LOGGED_IN, SCARD_W_CARD_NOT_AUTHENTICATED},
                          {CKR_TOKEN_NOT_PRESENT, SCARD_E_NO_SMARTCARD},
                          {CKR_DEVICE_REMOVED, SCARD_E_NO_SMARTCARD},
                          {CKR_GENERAL_ERROR, NTE_FAIL}};
    for (const Case &c : cases) EXPECT_EQ(crypt::TokenError(c.rv), c.error) << "CKR " << c.rv;
}

}  // namespace
}  // namespace korvane::test
