// CalcHash_SHA1_D as a host sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

constexpr const char *kEmptyDigest = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

// Each test gets a fresh fixture, and so its own directory and 10000-byte pattern file.
class CalcHashTest : public ::testing::Test {
protected:
    void SetUp() override { file_ = dir_.Write("pattern.bin", PatternBytes(10000)); }
    TempDir dir_;
    std::string file_;
};

struct DigestCase {
    DWORD length;
    const char *digest;  // of the pattern's first min(length, 10000) bytes
};

// The lengths sit on both sides of 64 and 4096 and of the file's end, and the chunk sizes vary how
// they divide. Length 4097 is one full chunk and a remainder of 1 with chunks of 4096, but a
// remainder alone with chunks of 65536. The digest must be the same each time.
TEST_F(CalcHashTest, DigestOfLeadingBytesDoesNotDependOnChunkSize) {
    const DigestCase cases[] = {
        {0, kEmptyDigest},
        {1, "9842926AF7CA0A8CCA12604F945414F07B01E13D"},
        {63, "5E2CDCA8EF9552E40AD2228153E778E586EEBC50"},
        {64, "24D0AB86AC7542B26241687C97B79AE2CC22AC90"},
        {4095, "1C121A6A3A5562431F23B2F9DED0118F8B1F5A0C"},
        {4096, "CAF93FE01C5AC1C0F5DFB0868DD628A3CFB2838F"},
        {4097, "6078129238674A5449DC6F81D313AF69F38BEEC2"},
        {9999, "E1A90FD8FE2311FC4497691C8C6A70E50C5DB750"},
        {10000, "C19FF1694DB1B86FA115C116B6481BC40BD2A1AF"},
        {10001, "C19FF1694DB1B86FA115C116B6481BC40BD2A1AF"},  // past the end: whole file
        {0x80000000u, "C19FF1694DB1B86FA115C116B6481BC40BD2A1AF"},
    };
    for (const DigestCase &c : cases) {
        for (DWORD chunk : {1u, 7u, 4096u, 65536u}) {
            // The hash loop runs the whole plan even after the file has ended. Length 0x80000000
            // still takes 524288 reads with chunks of 4096, of which only the first three return
            // data.
            if (c.length > 100000 && chunk < 4096) continue;  // billions of empty reads
            BYTE digest[20] = {};
            DWORD length = 0;
            char errorText[1024] = "untouched";
            ASSERT_EQ(CalcHash_SHA1_D(file_.c_str(), c.length, digest, &length, chunk, errorText), 0)
                << c.length << "/" << chunk;
            EXPECT_EQ(length, 20u);
            EXPECT_EQ(Hex(digest, 20), c.digest) << "length " << c.length << " chunk " << chunk;
            EXPECT_STREQ(errorText, "untouched");
        }
    }
}

// Length 64 in chunks of 7 is nine full chunks and a remainder of 1. The digest text goes to the
// debugger alone; stdout gets just the line feeds printed before and after formatting.
TEST_F(CalcHashTest, EmitsUppercaseHexToDebuggerAndTwoLineFeedsToStdout) {
    DebugCapture debug;
    BYTE digest[20];
    DWORD length = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(CalcHash_SHA1_D(file_.c_str(), 64, digest, &length, 7, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n");
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"24D0AB86AC7542B26241687C97B79AE2CC22AC90"});
}

// Length 0 plans no chunks, so the hash is queried without having been fed, which yields the
// digest of empty input.
TEST_F(CalcHashTest, NullDigestBufferStillReportsLengthAndText) {
    DebugCapture debug;
    DWORD length = 0;
    ASSERT_EQ(CalcHash_SHA1_D(file_.c_str(), 0, nullptr, &length, 4, nullptr), 0);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{kEmptyDigest});
}

// Length 0 needs no bytes from the file, yet the open is still attempted and must fail. The preset
// 77, 0xAB and "untouched" would reveal any write to the outputs.
TEST_F(CalcHashTest, MissingFileIsCodeThreeAndLeavesOutputsAlone) {
    for (DWORD length : {0u, 10u}) {
        DebugCapture debug;
        DWORD cell = 77;
        BYTE digest[20];
        std::memset(digest, 0xAB, sizeof digest);
        char errorText[1024] = "untouched";
        testing::internal::CaptureStdout();
        EXPECT_EQ(CalcHash_SHA1_D(dir_.File("missing").c_str(), length, digest, &cell, 4, errorText), 3);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(cell, 77u);
        EXPECT_EQ(digest[0], 0xAB);
        EXPECT_STREQ(errorText, "untouched");
        EXPECT_TRUE(debug.Lines().empty());
    }
}

// The chunk buffer is allocated before the file is opened, so the memory failure wins over the
// missing file's code 3. The last call checks that a null errorText still gets the code.
TEST_F(CalcHashTest, ChunkTooLargeForAllocatorIs404WithMemoryTextEvenForMissingFile) {
    for (const std::string &path : {file_, dir_.File("missing")}) {
        DWORD cell = 77;
        char errorText[1024] = "untouched";
        EXPECT_EQ(CalcHash_SHA1_D(path.c_str(), 10, nullptr, &cell, 0xFFFFFFFFu, errorText), 404);
        EXPECT_NE(std::string(errorText).find("memory"), std::string::npos) << errorText;
        EXPECT_EQ(cell, 77u);
        EXPECT_EQ(CalcHash_SHA1_D(path.c_str(), 10, nullptr, &cell, 0xFFFFFFFFu, nullptr), 404);
    }
}

// The first call passes a valid length cell, so only the chunk size can be refused. The second
// reuses errorText, which must then hold the new message in place of the old.
TEST_F(CalcHashTest, OutOfContractArgumentsAreRefusedWith404AndText) {
    char errorText[1024] = "";
    DWORD cell = 0;
    EXPECT_EQ(CalcHash_SHA1_D(file_.c_str(), 10, nullptr, &cell, 0, errorText), 404);
    EXPECT_STREQ(errorText, "chunkSize must be at least 1.");
    EXPECT_EQ(CalcHash_SHA1_D(file_.c_str(), 10, nullptr, nullptr, 4, errorText), 404);
    EXPECT_STREQ(errorText, "digestLenOut must not be null.");
}

// The second call, identical but for the closed holder, shows that the open handle caused the
// refusal.
TEST_F(CalcHashTest, FileHeldOpenElsewhereCannotBeOpened) {
    CFile holder;
    ASSERT_TRUE(holder.Open(file_.c_str(), CFile::modeRead));
    DWORD cell = 0;
    EXPECT_EQ(CalcHash_SHA1_D(file_.c_str(), 10, nullptr, &cell, 4, nullptr), 3);
    holder.Close();
    EXPECT_EQ(CalcHash_SHA1_D(file_.c_str(), 10, nullptr, &cell, 4, nullptr), 0);
}

// Every thread has its own file, since an open file shuts out other opens. The sizes run from 5000
// to 8000 bytes, so a result mixed up between threads would differ from the serial one. Length
// 100000 is past the end of them all.
TEST_F(CalcHashTest, ConcurrentCallsOnDifferentFilesMatchSerialResults) {
    constexpr int kThreads = 4;
    std::vector<std::string> files;
    std::vector<std::string> serial;
    for (int t = 0; t < kThreads; ++t) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", t);
        files.push_back(dir_.Write(name, PatternBytes(static_cast<std::size_t>(5000 + 1000 * t))));
        BYTE digest[20];
        DWORD length = 0;
        ASSERT_EQ(CalcHash_SHA1_D(files[t].c_str(), 100000, digest, &length, 333, nullptr), 0);
        serial.push_back(Hex(digest, 20));
    }
    // Sized before the threads start: each one writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<std::string> parallel(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value, as the loop changes `t` while earlier threads are running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                BYTE digest[20];
                DWORD length = 0;
                if (CalcHash_SHA1_D(files[t].c_str(), 100000, digest, &length, 333, nullptr) != 0)
                    return;
                parallel[t] = Hex(digest, 20);
            }
        });
    // The results may be read only after every thread has been joined.
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace korvane::test
