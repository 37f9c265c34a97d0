// Every failure of CalcHash_SHA1_D, made through the platform seam, with what
// was released and in which order.
#include <gtest/gtest.h>

#include <cstring>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

using seam::Outcome;

// Makes one chosen platform call fail during CalcHash_SHA1_D, then checks the result code, the
// caller's output areas and the clean-up. FailCall plans the failure, Record starts collecting
// calls into events_, and SetRecorder with an empty recorder stops this before the results are
// examined. The list here holds the release calls whose order matters, and ReleasesAfter is given
// it together with the failing call. The last test plans no failure and uses the same events to
// check the sizes of reads and hash steps.
const std::vector<std::string> kReleases = {"CFile::Abort", "CFile::Close", "ArrayFree",
                                            "CryptDestroyHash", "CryptReleaseContext",
                                            "CFile::~CFile"};

// `occurrence` counts calls of `op` from 1. Outcome::Fail stands for an error result and
// Outcome::Raise for an exception, and the raised ones are expected to end in code 404.
struct FaultCase {
    const char *op;
    unsigned occurrence;
    Outcome outcome;
    ResultCode expected;
    std::vector<std::string> releases;  // in order, after the failure
};

class CalcHashFaultTest : public SeamTest {
protected:
    TempDir dir_;
};

// The release lists grow as the failure comes later, since more has been acquired by then. A
// failed Open has no Abort because no file is open yet. The Close row lacks ArrayFree because the
// buffer has already been released at that point.
TEST_F(CalcHashFaultTest, EachFailingStepNamesItsCodeAndReleasesInOrder) {
    // length 10, chunkSize 4: full chunks at hash calls 1 and 2, remainder at 3.
    const FaultCase cases[] = {
        {"CryptAcquireContextA", 1, Outcome::Fail, 1, {"CFile::~CFile"}},
        {"CryptCreateHash", 1, Outcome::Fail, 2, {"CryptReleaseContext", "CFile::~CFile"}},
        {"ArrayAlloc", 1, Outcome::Raise, 404,
         {"CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
        {"CFile::Open", 1, Outcome::Fail, 3,
         {"ArrayFree", "CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
        {"CryptHashData", 1, Outcome::Fail, 4,
         {"CFile::Abort", "ArrayFree", "CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
        {"CryptHashData", 2, Outcome::Fail, 4,
         {"CFile::Abort", "ArrayFree", "CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
        {"CryptHashData", 3, Outcome::Fail, 5,
         {"CFile::Abort", "ArrayFree", "CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
        {"CFile::Read", 2, Outcome::Raise, 404,
         {"CFile::Abort", "ArrayFree", "CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
        {"CFile::Close", 1, Outcome::Raise, 404,
         {"CFile::Close", "CryptDestroyHash", "CryptReleaseContext", "CFile::~CFile"}},
    };
    const std::string file = dir_.Write("ten", PatternBytes(10));
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.occurrence));
        // The previous row's plan must go first, or its failure could strike again in this run.
        seam::ClearPlan();
        seam::FailCall(c.op, c.occurrence, c.outcome);
        // 77 and "untouched" are markers: if they are still there after the call, the function did
        // not write to the caller's areas.
        DWORD cell = 77;
        char errorText[1024] = "untouched";
        testing::internal::CaptureStdout();
        events_.clear();
        Record();
        ResultCode rc = CalcHash_SHA1_D(file.c_str(), 10, nullptr, &cell, 4, errorText);
        seam::SetRecorder({});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(cell, 77u);
        // An error text is written for exceptions alone; a step that just returns failure is told
        // apart by its code.
        if (rc == 404) {
            EXPECT_STRNE(errorText, "untouched");
        } else {
            EXPECT_STREQ(errorText, "untouched");
        }
        const std::vector<std::string> after = ReleasesAfter(c.op, c.occurrence, kReleases);
        EXPECT_EQ(after, c.releases);
        // The order check covers what was released, and this total shows that nothing acquired is
        // still held.
        EXPECT_EQ(seam::LiveTotal(), 0) << seam::LiveSummary();
    }
}

TEST_F(CalcHashFaultTest, FailedDigestQueryReportsEmptyDigestWithinCallersBuffer) {
    const std::string file = dir_.Write("ten", PatternBytes(10));
    seam::FailCall("CryptGetHashParam", 1, Outcome::Fail);
    DebugCapture debug;
    BYTE digest[20];
    // The fill value shows whether the digest area was written. Here the call still returns 0, and
    // the length of 0 is what tells the caller that there is no digest.
    std::memset(digest, 0xAB, sizeof digest);
    DWORD cell = 77;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CalcHash_SHA1_D(file.c_str(), 10, digest, &cell, 4, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(digest[0], 0xAB);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{""});
}

TEST_F(CalcHashFaultTest, ExceptionWithNullErrorTextWritesNothing) {
    const std::string file = dir_.Write("ten", PatternBytes(10));
    seam::FailCall("CFile::Read", 1, Outcome::Raise);
    DWORD cell = 77;
    // A null error text must not hide the exception: the code is still 404, and the length cell
    // keeps its marker.
    EXPECT_EQ(CalcHash_SHA1_D(file.c_str(), 10, nullptr, &cell, 4, nullptr), 404);
    EXPECT_EQ(cell, 77u);
}

TEST_F(CalcHashFaultTest, PlanMakesExactlyThePlannedReadsAndHashSteps) {
    const std::string file = dir_.Write("ten", PatternBytes(10));
    struct PlanCase {
        DWORD length;
        std::vector<std::uint64_t> reads;   // counts asked
        std::vector<std::uint64_t> hashed;  // counts hashed
    };
    // With chunks of 4, length 10 takes two full chunks and a remainder of 2, while 8 leaves no
    // remainder. Length 14 exceeds the 10-byte file: it asks for 4, 4, 4 and 2, gets 4, 4, 2 and
    // 0, and still makes a hash call for the empty last read.
    const PlanCase cases[] = {
        {10, {4, 4, 2}, {4, 4, 2}},
        {8, {4, 4}, {4, 4}},
        {3, {3}, {3}},
        {0, {}, {}},
        {14, {4, 4, 4, 2}, {4, 4, 2, 0}},
    };
    for (const PlanCase &c : cases) {
        Record();
        DWORD cell = 0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(CalcHash_SHA1_D(file.c_str(), c.length, nullptr, &cell, 4, nullptr), 0);
        testing::internal::GetCapturedStdout();
        seam::SetRecorder({});
        std::vector<std::uint64_t> reads, hashed;
        for (const auto &e : events_) {
            // For a read, `a` is the count asked for, not the count received, which is why the two
            // lists differ for length 14.
            if (e.op == "CFile::Read") reads.push_back(e.a);
            if (e.op == "CryptHashData") hashed.push_back(e.a);
        }
        EXPECT_EQ(reads, c.reads) << "length " << c.length;
        EXPECT_EQ(hashed, c.hashed) << "length " << c.length;
    }
}

}  // namespace
}  // namespace korvane::test
