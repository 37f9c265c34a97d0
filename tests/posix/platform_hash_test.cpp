// The Linux layer's hashing answers as the Windows platform does.
#include <gtest/gtest.h>

#include <thread>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// Drives the platform calls under test directly and compares what they return with known digests,
// lengths and error codes. The fixture gives its suite a full RSA context and an empty SHA-1 hash
// in it, ready for data, and takes both back after each test. The plain tests besides it cover
// other digest kinds, refused handles, the per-thread last error, debug output and the application
// object; where they need a handle they open and release their own.
class PlatformHashTest : public SeamTest {
protected:
    void SetUp() override {
        SeamTest::SetUp();
        ASSERT_TRUE(CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        ASSERT_TRUE(CryptCreateHash(provider_, CALG_SHA1, 0, 0, &hash_));
    }
    void TearDown() override {
        // The hash goes before the provider it was made in, and both before SeamTest::TearDown,
        // which expects that nothing is still held.
        EXPECT_TRUE(CryptDestroyHash(hash_));
        EXPECT_TRUE(CryptReleaseContext(provider_, 0));
        SeamTest::TearDown();
    }
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
};

TEST_F(PlatformHashTest, CountZeroAddsNothing) {
    const BYTE abc[] = {'a', 'b', 'c'};
    // Calls with count 0 stand before and after the real data, the first with a null pointer. The
    // digest must still be that of plain "abc", so neither call may change the state or close the
    // hash.
    EXPECT_TRUE(CryptHashData(hash_, nullptr, 0, 0));
    EXPECT_TRUE(CryptHashData(hash_, abc, 3, 0));
    EXPECT_TRUE(CryptHashData(hash_, abc, 0, 0));
    BYTE digest[100] = {};
    // The length goes in as the room in the buffer, 100, and comes back as the bytes written, 20.
    DWORD length = 100;
    ASSERT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, digest, &length, 0));
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(Hex(digest, 20), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// SHA-2 digests in an AES context only, as on Windows, where the full RSA
// provider has none.
TEST(PlatformHashKinds, Sha2InAnAesContextOnly) {
    struct Case {
        DWORD provider;
        ALG_ID algorithm;
        const char *abc;  // the digest of "abc"; empty when refused
    };
    const Case cases[] = {
        {PROV_RSA_AES, CALG_SHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {PROV_RSA_AES, CALG_SHA_256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {PROV_RSA_AES, CALG_SHA_384, "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED"
                                     "8086072BA1E7CC2358BAECA134C825A7"},
        {PROV_RSA_AES, CALG_SHA_512, "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                                     "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
        {PROV_RSA_FULL, CALG_SHA_256, ""},
    };
    for (const Case &c : cases) {
        HCRYPTPROV provider = 0;
        ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, c.provider, CRYPT_VERIFYCONTEXT));
        HCRYPTHASH hash = 0;
        const BOOL made = CryptCreateHash(provider, c.algorithm, 0, 0, &hash);
        // Creation must succeed exactly in the rows that carry a digest, so a wrongly accepted
        // algorithm fails here as well as a wrongly refused one.
        EXPECT_EQ(made != FALSE, *c.abc != 0) << c.algorithm;
        if (made) {
            const BYTE abc[] = {'a', 'b', 'c'};
            // 64 bytes hold the longest digest, SHA-512. The length comes back as the real size,
            // so comparing the hex text checks the size too: SHA-384 must give 48 bytes, 96
            // digits.
            BYTE digest[64] = {};
            DWORD length = sizeof digest;
            EXPECT_TRUE(CryptHashData(hash, abc, 3, 0));
            EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0));
            EXPECT_EQ(Hex(digest, length), c.abc);
            EXPECT_TRUE(CryptDestroyHash(hash));
        } else {
            EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
        }
        EXPECT_TRUE(CryptReleaseContext(provider, 0));
    }
}

TEST_F(PlatformHashTest, AreaTooSmallGivesMoreDataAndTheNeededLength) {
    // One byte less than the 20 a SHA-1 digest needs.
    BYTE digest[19];
    DWORD length = sizeof digest;
    SetLastError(0);
    EXPECT_FALSE(CryptGetHashParam(hash_, HP_HASHVAL, digest, &length, 0));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(length, 20u);
    DWORD needed = 0;
    // Without a buffer the call is a pure size query: it succeeds although the length passed in is
    // 0.
    EXPECT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, nullptr, &needed, 0));
    EXPECT_EQ(needed, 20u);
}

TEST_F(PlatformHashTest, HashIsClosedOnceItsValueWasRead) {
    BYTE digest[20];
    DWORD length = 20;
    ASSERT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, digest, &length, 0));
    const BYTE a = 'a';
    EXPECT_FALSE(CryptHashData(hash_, &a, 1, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    BYTE again[20];
    // Reading the value closes the hash to new data but not to further reads. The length still
    // holds 20 from the first read and serves as the room for this one.
    ASSERT_TRUE(CryptGetHashParam(hash_, HP_HASHVAL, again, &length, 0));
    EXPECT_EQ(Hex(again, 20), Hex(digest, 20));
}

TEST(PlatformHandles, ForeignOrReleasedHandlesAreRefused) {
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireContextA(&provider, "container", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, 0x800C, 0, 0, &hash));  // only SHA-1 here
    EXPECT_FALSE(CryptDestroyHash(provider));                      // a provider is no hash
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

TEST(PlatformLastError, IsPerThread) {
    SetLastError(1234);
    DWORD seen = 0;
    std::thread other([&] {
        // A new thread must start with last error 0, not this thread's 1234, and the 99 it sets
        // must not come back here. The join makes it safe to read seen.
        seen = GetLastError();
        SetLastError(99);
    });
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(PlatformDebugOutput, EachStringIsOneLineAndNothingWithoutTarget) {
    {
        // The capture ends with this block, before the variable is unset below. The empty string
        // must still give a line of its own.
        DebugCapture debug;
        OutputDebugStringA("first");
        OutputDebugStringA("");
        OutputDebugStringA("third one");
        EXPECT_EQ(debug.Lines(), (std::vector<std::string>{"first", "", "third one"}));
    }
    unsetenv("KORVANE_DEBUG_OUTPUT");
    OutputDebugStringA("goes nowhere");  // must not fail or write anywhere
}

TEST(PlatformApp, ApplicationObjectExistsAndWasStarted) {
    // An assertion that ends the test, because the next line goes through the pointer.
    ASSERT_NE(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxGetApp()->m_pszAppName, nullptr);
    EXPECT_TRUE(AfxLibraryStarted());
}

}  // namespace
}  // namespace korvane::test
