// The standard library's allocations in the platform layer (paths and texts
// of the file class, the debugger output's line) failing: the exports report
// the memory exception as 404 with its text, and the debugger output loses
// its line without raising.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// Plans an allocation failure at a named platform call and checks how far it travels: out of CFile
// as an exception, out of the exports as a result code, and nowhere at all from the debugger
// output. The first test puts the exports that open a file into a table and runs one loop of
// checks over them. Each plan is set just before the call it is meant for, after the fixture has
// written its file.
constexpr char kMemoryText[] = "Out of memory: the requested block cannot be allocated.";

class OutOfMemoryTest : public SeamTest {
protected:
    void SetUp() override {
        SeamTest::SetUp();
        path_ = dir_.Write("content", PatternBytes(3000));
    }
    TempDir dir_;
    std::string path_;
};

// Gives exports with different parameter lists one call shape. reportsText is false for an export
// that takes no error buffer; the loop then expects the caller's text to stay as it was.
struct OpeningExport {
    const char *name;
    std::function<ResultCode(const std::string &path, PCCERT_CONTEXT cert, char *errorText)> call;
    bool reportsText;
};

TEST_F(OutOfMemoryTest, OpenThatCannotAllocateIsTheMemoryExceptionInEveryExport) {
    ImportedSigner signer;
    const OpeningExport exports[] = {
        {"CalcHash_SHA1_D",
         [](const std::string &p, PCCERT_CONTEXT, char *e) {
             BYTE digest[20];
             DWORD length = 0;
             return CalcHash_SHA1_D(p.c_str(), 100, digest, &length, 512, e);
         },
         true},
        {"SignMessage_SHA1_ALL",
         [](const std::string &p, PCCERT_CONTEXT c, char *) {
             DWORD length = 0;
             // This export has no parameter for an error text, so the lambda leaves its last
             // argument unnamed and the row says false.
             return SignMessage_SHA1_ALL(p.c_str(), c, nullptr, &length, 512, "");
         },
         false},
        {"SignMessage_SHA1_D",
         [](const std::string &p, PCCERT_CONTEXT c, char *e) {
             DWORD length = 0;
             return SignMessage_SHA1_D(p.c_str(), 100, c, nullptr, &length, 512, e);
         },
         true},
        {"VerifySignMessage_ALL",
         [](const std::string &p, PCCERT_CONTEXT, char *e) {
             return VerifySignMessage_ALL(p.c_str(), 0, 10, 100, 10, 512, nullptr, e);
         },
         true},
        {"VerifySignMessage_D",
         [](const std::string &p, PCCERT_CONTEXT, char *e) {
             return VerifySignMessage_D(p.c_str(), 10, 0, 10, 100, 10, 512, nullptr, e);
         },
         true},
        {"VerifySignMessage_Hash",
         [](const std::string &p, PCCERT_CONTEXT, char *e) {
             const BYTE content[1] = {0};
             return VerifySignMessage_Hash(content, 1, p.c_str(), 0, 10, 100, 10, nullptr, e);
         },
         true},
        {"GetSignedMsg",
         [](const std::string &p, PCCERT_CONTEXT, char *e) {
             DWORD length = 0;
             return GetSignedMsg(p.c_str(), 0, 10, 100, 10, nullptr, &length, e);
         },
         true},
    };
    for (const OpeningExport &e : exports) {
        SCOPED_TRACE(e.name);
        // Drops the plan of the previous export, so that exactly the first open of this one fails.
        seam::ClearPlan();
        seam::FailCall("CFile::Open", 1, seam::Outcome::OutOfMemory);
        // Set anew in each round; otherwise the text written by one export could pass for that of
        // the next.
        char errorText[KORVANE_ERROR_TEXT_SIZE] = "untouched";
        EXPECT_EQ(e.call(path_, signer.cert(), errorText), KORVANE_PLATFORM_EXCEPTION);
        EXPECT_STREQ(errorText, e.reportsText ? kMemoryText : "untouched");
        // Only these two kinds are counted, because the signer is still alive here and the total
        // would include what it holds.
        EXPECT_EQ(seam::Live(seam::Kind::OpenFile), 0);
        EXPECT_EQ(seam::Live(seam::Kind::FileObject), 0);
    }
}

TEST_F(OutOfMemoryTest, FileClassRaisesTheMemoryExceptionItself) {
    seam::FailCall("CFile::Open", 1, seam::Outcome::OutOfMemory);
    CFile file;
    // No export stands between the test and the class here, so the exception arrives as itself and
    // not as a result code.
    EXPECT_THROW(file.Open(path_.c_str(), CFile::modeRead), CMemoryException);
}

TEST_F(OutOfMemoryTest, DebuggerOutputWithoutRoomLosesItsLineAndTheCallGoesOn) {
    DebugCapture capture;
    // Only the first output call fails. The empty capture below therefore also shows that this
    // export writes no second line.
    seam::FailCall("OutputDebugStringA", 1, seam::Outcome::OutOfMemory);
    BYTE digest[20];
    DWORD length = 0;
    EXPECT_EQ(CalcHash_SHA1_D(path_.c_str(), 100, digest, &length, 512, nullptr), KORVANE_OK);
    EXPECT_EQ(length, 20u);
    EXPECT_TRUE(capture.Lines().empty());

    // The first trace of VerifySignMessage_ALL comes before the call's guard;
    // the call goes on to its own result, and its second trace is written.
    seam::ClearPlan();
    seam::FailCall("OutputDebugStringA", 1, seam::Outcome::OutOfMemory);
    // The file holds pattern bytes and no signed message, so the exact result is left open; it
    // must only differ from the memory exception's code.
    const ResultCode rc = VerifySignMessage_ALL(path_.c_str(), 0, 10, 100, 10, 512, nullptr, nullptr);
    EXPECT_NE(rc, KORVANE_PLATFORM_EXCEPTION);
    ASSERT_EQ(capture.Lines().size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(capture.Lines()[0].rfind("VerifySignMessage_ALL format ", 0), 0u) << capture.Lines()[0];
}

}  // namespace
}  // namespace korvane::test
