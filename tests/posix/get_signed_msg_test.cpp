// GetSignedMsg: the window text as the caller's bounds give it, its order of
// steps, and what each raising step leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/test_files.h"

namespace korvane::test {
namespace {

// '<' at 4, '>' at 15: the text "30820001FF" lies at 5..14.
const std::string kContent = "abcd<30820001FF>wxyz";
// Both bounds sit just outside the text, so the copy starts at r1 + 1 and its length is r2 - r1 -
// 2. Here that is offset 5 and 16 - 4 - 2 = 10 bytes.
constexpr LONG kOpen = 4;
constexpr LONG kPastClose = 16;
// Preset for outLen, so a call that fails can be shown to have written nothing there.
constexpr DWORD kUntouched = 0xDEADBEEF;

class GetSignedMsgTest : public SeamTest {
protected:
    void SetUp() override {
        SeamTest::SetUp();
        path_ = dir_.Write("signed", kContent);
    }
    TempDir dir_;
    std::string path_;
};

struct CopyCase {
    const char *name;
    LONG r1, r2;
    bool withOut;
    std::string text;  // what out and outLen receive
};

TEST_F(GetSignedMsgTest, CopiesExactlyTheBytesBetweenTheBounds) {
    // Each row follows the same arithmetic. Bounds 3 and 5 give 5 - 3 - 2 = 0 bytes. Bounds 17 and
    // 22 ask for 3 bytes from offset 18, but the 20-byte file holds only "yz" there, so the third
    // byte stays zero.
    const CopyCase cases[] = {
        {"well-formed", kOpen, kPastClose, true, "30820001FF"},
        {"null out", kOpen, kPastClose, false, "30820001FF"},
        {"text length 0", 3, 5, true, ""},
        {"range1Length one below the '<'", kOpen - 1, kPastClose, true, "<30820001FF"},
        {"range2Start one past", kOpen, kPastClose + 1, true, "30820001FF>"},
        {"no correction of crossed-in bounds", kOpen + 2, kPastClose - 2, true, "820001"},
        {"past the end: zeros", 17, 22, true, std::string("yz\0\0\0", 3)},
        {"far past the end: zeros", 100, 104, true, std::string(2, '\0')},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // The filler differs from every expected text and from zero, so a stray terminator or one
        // byte too many shows up.
        std::memset(out, '#', sizeof out);
        DWORD outLen = kUntouched;
        char errorText[1024] = "untouched";
        // The expected text depends on c.r1 and c.r2 alone; 7 and 9 are arbitrary values for the
        // outer two bounds.
        ASSERT_EQ(GetSignedMsg(path_.c_str(), 7, c.r1, c.r2, 9,
                               c.withOut ? reinterpret_cast<BYTE *>(out) : nullptr, &outLen,
                               errorText),
                  0);
        // The length is reported even when out is null, so the "null out" row still expects 10.
        EXPECT_EQ(outLen, c.text.size());
        EXPECT_STREQ(errorText, "untouched");
        if (c.withOut) {
            EXPECT_EQ(std::string(out, c.text.size()), c.text);
        }
        // With a buffer this checks the first byte after the text; with a null out it checks byte
        // 0, since the local array was never handed over.
        EXPECT_EQ(out[c.withOut ? c.text.size() : 0], '#');  // no NUL, nothing beyond
    }
}

TEST_F(GetSignedMsgTest, AllocatesThenOpensReadsOnceClosesAndReleases) {
    char out[16];
    DWORD outLen = 0;
    Record();
    ASSERT_EQ(GetSignedMsg(path_.c_str(), 0, kOpen, kPastClose, 0, reinterpret_cast<BYTE *>(out),
                           &outLen, nullptr),
              0);
    seam::SetRecorder({});
    // One seek and one read mean the text is fetched in a single positioned read. On success the
    // text area is released before the file object is destroyed, the reverse of the order on a
    // raise.
    EXPECT_EQ(Names({"ArrayAlloc", "CFile::CFile", "CFile::Seek", "CFile::Read", "CFile::Close",
                     "ArrayFree", "CFile::~CFile"}),
              (std::vector<std::string>{"ArrayAlloc", "CFile::CFile", "CFile::Seek", "CFile::Read",
                                        "CFile::Close", "ArrayFree", "CFile::~CFile"}));
}

struct RaiseCase {
    const char *name;
    std::string path;   // empty: the signed file
    LONG r2;
    const char *failing;  // planned to raise, or nullptr
    const char *textHas;  // part of the error text
    // The file object goes first on a raise, then the text area.
    std::vector<std::string> after;
};

TEST_F(GetSignedMsgTest, RaisedStepsAre404WithTheirTextAndLeaveNothing) {
    const std::string missing = dir_.File("missing");
    // The text is taken from the exception class at run time, so the rows compare against whatever
    // it reports instead of a fixed wording.
    CMemoryException memory;
    char memoryText[1024] = "";
    memory.GetErrorMessage(memoryText, sizeof memoryText);
    // The negative row has 5 - 4 - 2 = -1 bytes. It names a missing file yet expects the memory
    // text, which proves that the allocation comes before the open. Nothing has been acquired at
    // that point, so its list of releases is empty.
    const RaiseCase cases[] = {
        {"missing file", missing, kPastClose, nullptr, "missing", {"CFile::~CFile", "ArrayFree"}},
        {"negative text length, missing file", missing, kOpen + 1, nullptr, memoryText, {}},
        {"text area refused", "", kPastClose, "ArrayAlloc", memoryText, {}},
        {"opening construction raises", "", kPastClose, "CFile::CFile", "Cannot open",
         {"CFile::~CFile", "ArrayFree"}},
        {"close raises", "", kPastClose, "CFile::Close", "Cannot close",
         {"CFile::~CFile", "ArrayFree"}},
    };
    for (const RaiseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the failure planned by the previous row, which would otherwise carry over into
        // this one.
        seam::ClearPlan();
        if (c.failing) seam::FailCall(c.failing, 1, seam::Outcome::Raise);
        const std::string path = c.path.empty() ? path_ : c.path;
        char out[64];
        std::memset(out, '#', sizeof out);
        DWORD outLen = kUntouched;
        char errorText[1024] = "untouched";
        Record();
        EXPECT_EQ(GetSignedMsg(path.c_str(), 0, kOpen, c.r2, 0, reinterpret_cast<BYTE *>(out),
                               &outLen, errorText),
                  404);
        seam::SetRecorder({});
        EXPECT_NE(std::string(errorText).find(c.textHas), std::string::npos) << errorText;
        // The outputs are written only once every raising step is past, so a 404 leaves both
        // outLen and the buffer as they were.
        EXPECT_EQ(outLen, kUntouched);
        EXPECT_EQ(out[0], '#');
        EXPECT_EQ(Names({"ArrayFree", "CFile::~CFile"}), c.after);
        EXPECT_EQ(seam::LiveTotal(), 0) << seam::LiveSummary();
    }
}

// A raise in the seek or the read does not reach the caller as a 404. The result stays 0, outLen
// is still the 10 computed from the bounds, and the text is all zeros.
TEST_F(GetSignedMsgTest, FailedReadInsideReadAtStillSucceedsWithZeros) {
    for (const char *failing : {"CFile::Seek", "CFile::Read"}) {
        SCOPED_TRACE(failing);
        seam::ClearPlan();
        seam::FailCall(failing, 1, seam::Outcome::Raise);
        char out[16];
        std::memset(out, '#', sizeof out);
        DWORD outLen = 0;
        ASSERT_EQ(GetSignedMsg(path_.c_str(), 0, kOpen, kPastClose, 0,
                               reinterpret_cast<BYTE *>(out), &outLen, nullptr),
                  0);
        EXPECT_EQ(outLen, 10u);
        EXPECT_EQ(std::string(out, 10), std::string(10, '\0'));
    }
}

// With outLen null the call returns 404 and an error text that names the argument. The empty event
// list shows that neither the text area nor the file object was created.
TEST_F(GetSignedMsgTest, NullOutLenIsRefusedBeforeAnythingIsAcquired) {
    char errorText[1024] = "";
    Record();
    EXPECT_EQ(GetSignedMsg(path_.c_str(), 0, kOpen, kPastClose, 0, nullptr, nullptr, errorText),
              404);
    seam::SetRecorder({});
    EXPECT_NE(std::string(errorText).find("outLen"), std::string::npos);
    EXPECT_TRUE(Names({"ArrayAlloc", "CFile::CFile"}).empty());
}

}  // namespace
}  // namespace korvane::test
