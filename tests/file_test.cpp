// CFile, the exceptions and the array allocator as the library uses them, on
// every platform: reads and seeks, exclusive opens, open failures and texts.
#include <gtest/gtest.h>

#include <random>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// Checks CFile by writing a file with known bytes into the fixture's folder, opening it and
// comparing the results with what those bytes predict. GoogleTest builds a new fixture, and with
// it a new TempDir, for each test. Failing opens are checked through the return value and
// GetLastError, while a bad seek and a failing opening constructor are checked through
// CFileException. The last two tests need no file: they cover the cutting of error texts and the
// limits of the array allocator.
class FileTest : public ::testing::Test {
protected:
    TempDir dir_;
};

std::string ErrorText(const CException &e) {
    char text[1024] = "";
    e.GetErrorMessage(text, sizeof text);
    return text;
}

TEST_F(FileTest, RandomReadsAndSeeksMatchTheFile) {
    const Bytes content = PatternBytes(300000);
    const std::string path = dir_.Write("big", content);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.GetLength(), content.size());
    // A fixed seed repeats the same steps on every run, so a failing step can be reproduced.
    std::mt19937 random(7);
    std::uint64_t position = 0;
    // Larger than the biggest request below, 149999 bytes, so a read cannot overrun it.
    Bytes buffer(200000);
    for (int i = 0; i < 500; ++i) {
        if (random() % 4 == 0) {
            // Reaches up to 99 bytes past the end, so seeks beyond the file are tried too.
            position = random() % (content.size() + 100);
            ASSERT_EQ(file.Seek(static_cast<int64_t>(position), CFile::begin), position);
        }
        UINT want = static_cast<UINT>((random() % 3 == 0) ? random() % 150000 : random() % 700);
        UINT got = file.Read(buffer.data(), want);
        // position is the test's own record of where the file stands. At 299900 a request for 700
        // must yield 100 bytes; at 300050 it must yield none.
        std::uint64_t expected = position >= content.size()
                                     ? 0
                                     : std::min<std::uint64_t>(want, content.size() - position);
        ASSERT_EQ(got, expected) << "at " << position << " asked " << want;
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got,
                               content.begin() + static_cast<std::ptrdiff_t>(position)));
        position += got;
    }
    file.Close();
}

TEST_F(FileTest, SeekPastEndReadsNothingAndNegativeSeekRaises) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    BYTE b[4];
    file.Seek(100, CFile::begin);
    EXPECT_EQ(file.Read(b, 4), 0u);
    EXPECT_EQ(file.Read(b, 0), 0u);
    EXPECT_THROW(file.Seek(-1, CFile::begin), CFileException);
}

TEST_F(FileTest, SecondOpenFailsWithoutRaisingWhileTheFirstHoldsTheFile) {
    const std::string path = dir_.Write("ten", PatternBytes(10));
    CFile first, second;
    ASSERT_TRUE(first.Open(path.c_str(), CFile::modeRead));
    // The first object keeps the file to itself although both ask just to read.
    EXPECT_FALSE(second.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    first.Close();
    // Close must give up the hold, and a failed Open must leave the object usable for another try.
    EXPECT_TRUE(second.Open(path.c_str(), CFile::modeRead));
}

TEST_F(FileTest, OpenFailuresAreResultsAndOpeningConstructionRaisesWithTheName) {
    CFile file;
    EXPECT_FALSE(file.Open(dir_.File("missing").c_str(), CFile::modeRead));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(file.Open(dir_.path().c_str(), CFile::modeRead));  // a folder
    EXPECT_FALSE(file.Open("", CFile::modeRead));
    try {
        // A constructor has no result to return, so the failure has to arrive as an exception;
        // FAIL is reached only if none comes.
        CFile opened(dir_.File("missing").c_str(), CFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (const CFileException &e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_NE(ErrorText(e).find(dir_.File("missing")), std::string::npos) << ErrorText(e);
    }
}

TEST_F(FileTest, ExceptionTextIsCutToTheCallersArea) {
    CFileException e(CFileException::hardIO, 5, "a long text that will not fit");
    char small[8];
    EXPECT_TRUE(e.GetErrorMessage(small, sizeof small));
    // Eight bytes hold seven characters and the closing null, so the cut falls right after the
    // blank.
    EXPECT_STREQ(small, "a long ");
    CMemoryException m;
    EXPECT_NE(ErrorText(m).find("memory"), std::string::npos);
}

TEST_F(FileTest, ArrayAllocatorRaisesInsteadOfYieldingNull) {
    EXPECT_THROW(ArrayBuffer(kMaxArrayBlock + 1), CMemoryException);
    // A length of zero is a valid request and still has to yield a non-null pointer.
    ArrayBuffer zero(0);
    EXPECT_NE(zero.data(), nullptr);
}

}  // namespace
}  // namespace korvane::test
