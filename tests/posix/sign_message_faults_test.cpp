// Every failure of the signing exports, made through the platform seam, with
// what was released and in which order, and the caller's output left alone.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/sign_exports.h"
#include "posix/signer.h"

namespace korvane::test {
namespace {

using seam::Outcome;

// Makes one platform call fail at a time while a file is being signed, then checks the result
// code, the caller's untouched output and the order in which everything is given back. Each round
// clears the old plan, plans its fault with FailCall and signs through CallSign. Where order
// matters, the events are recorded and ReleasesAfter keeps those from the failing call on whose
// names are in this list. The live counts then show that no file, buffer, message or memory block
// was left behind.
const std::vector<std::string> kReleases = {"CFile::Abort",        "CFile::Close", "CryptMsgClose",
                                            "CryptMemFree",        "ArrayFree",    "CryptReleaseContext",
                                            "CFile::~CFile"};

// The occurrence counts from 1. The releases start with the failing call itself if its name is in
// kReleases, which matters for CFile::Close.
struct FaultCase {
    const char *op;
    unsigned occurrence;
    Outcome outcome;
    ResultCode all;  // SignMessage_SHA1_ALL
    ResultCode d;    // SignMessage_SHA1_D over the whole file
    std::vector<std::string> releases;
};

class SignMessageFaultTest : public SeamTest {
protected:
    TempDir dir_;
};

// Both exports run every row, and their codes differ in one only, the third update. Ten bytes make
// chunks of 4, 4 and 2: SignMessage_SHA1_ALL treats the last 2 as one more chunk and answers 5,
// while SignMessage_SHA1_D treats them as a remainder and answers 6.
TEST_F(SignMessageFaultTest, EachFailingStepNamesItsCodeAndReleasesInOrder) {
    // Ten bytes in chunks of 4: updates 1 and 2 are full chunks, update 3 is
    // the last (ceiling) chunk or the remainder.
    const std::vector<std::string> afterUpdate = {"CFile::Abort", "CryptMsgClose", "CryptMemFree", "ArrayFree",
                                                  "CFile::~CFile"};
    // The lists grow as the call gets further, since only what was already taken is given back.
    // Every list ends with the file object, which goes last. A failed open needs no abort, but a
    // fault with the file open does. In the last row the buffer is already freed before the close,
    // and the failing close is the first entry. CryptReleaseContext is in no row, because the
    // cached key stays with the certificate.
    const FaultCase cases[] = {
        {"CryptAcquireCertificatePrivateKey", 1, Outcome::Fail, 2, 2, {"CFile::~CFile"}},
        {"CryptMemAlloc", 1, Outcome::Fail, 3, 3, {"CFile::~CFile"}},
        {"CryptMsgOpenToEncode", 1, Outcome::Fail, 6, 6, {"CryptMemFree", "CFile::~CFile"}},
        {"CFile::Open", 1, Outcome::Fail, 4, 4, {"CryptMsgClose", "CryptMemFree", "CFile::~CFile"}},
        {"CFile::GetLength", 1, Outcome::Raise, 404, 404,
         {"CFile::Abort", "CryptMsgClose", "CryptMemFree", "CFile::~CFile"}},
        {"ArrayAlloc", 1, Outcome::Raise, 404, 404,
         {"CFile::Abort", "CryptMsgClose", "CryptMemFree", "CFile::~CFile"}},
        {"CryptMsgUpdate", 1, Outcome::Fail, 5, 5, afterUpdate},
        {"CryptMsgUpdate", 2, Outcome::Fail, 5, 5, afterUpdate},
        {"CryptMsgUpdate", 3, Outcome::Fail, 5, 6, afterUpdate},
        {"CFile::Read", 2, Outcome::Raise, 404, 404, afterUpdate},
        {"CFile::Close", 1, Outcome::Raise, 404, 404,
         {"CFile::Close", "CryptMsgClose", "CryptMemFree", "CFile::~CFile"}},
    };
    ImportedSigner signer;
    const std::string file = dir_.Write("ten", PatternBytes(10));
    for (SignExport e : {SignExport::All, SignExport::D}) {
        for (const FaultCase &c : cases) {
            SCOPED_TRACE(std::string(NameOf(e)) + " " + c.op + " #" + std::to_string(c.occurrence));
            seam::ClearPlan();
            seam::FailCall(c.op, c.occurrence, c.outcome);
            BYTE out[4096];
            out[0] = 0xEE;
            DWORD cell = sizeof out;
            char errorText[1024] = "untouched";
            Record();
            const ResultCode rc = CallSign(e, file, 0, signer.cert(), out, &cell, 4, errorText);
            // Recording stops here, so the events are those of the signing call alone.
            seam::SetRecorder({});
            EXPECT_EQ(rc, e == SignExport::All ? c.all : c.d);
            EXPECT_EQ(cell, sizeof out);
            EXPECT_EQ(out[0], 0xEE);
            // Only a raised fault, answered with 404, brings a text, and only SignMessage_SHA1_D
            // hands it out. Plain failures leave the buffer as it was.
            if (rc == 404 && e == SignExport::D) {
                EXPECT_STRNE(errorText, "untouched");
            } else {
                EXPECT_STREQ(errorText, "untouched");
            }
            EXPECT_EQ(ReleasesAfter(c.op, c.occurrence, kReleases), c.releases);
            // Keys are not among the kinds checked: the signer's context keeps its cached key
            // alive over all the rounds.
            for (seam::Kind k : {seam::Kind::FileObject, seam::Kind::OpenFile, seam::Kind::ArrayBlock,
                                 seam::Kind::Message, seam::Kind::MemBlock})
                EXPECT_EQ(seam::Live(k), 0) << seam::LiveSummary();
        }
    }
}

// Neither answer ends the call; a failed output query (for any reason but
// "more data") leaves the length 0, which reads as "no signature".
TEST_F(SignMessageFaultTest, RefusedPinAndFailedOutputQueryStillReturnZero) {
    ImportedSigner signer;
    const std::string file = dir_.Write("ten", PatternBytes(10));
    // The true length comes from a run without faults. It must be learned before any fault is
    // planned.
    DWORD needed = 0;
    ASSERT_EQ(SignMessage_SHA1_ALL(file.c_str(), signer.cert(), nullptr, &needed, 4, nullptr), 0);
    struct Case {
        const char *op;
        // A refused PIN leaves the normal length, as signing goes on. A failed output query must
        // replace the starting 77 with 0, although the export still returns 0.
        DWORD cellAfter;
    };
    for (SignExport e : {SignExport::All, SignExport::D})
        for (const Case &c : {Case{"CryptSetProvParam", needed}, Case{"CryptMsgGetParam", 0}}) {
            seam::ClearPlan();
            // SignMessage_SHA1_D hands over no PIN, so for it the first fault is never reached and
            // the normal length is due all the same.
            seam::FailCall(c.op, 1, Outcome::Fail);
            DWORD cell = 77;
            EXPECT_EQ(CallSign(e, file, 0, signer.cert(), nullptr, &cell, 4), 0) << c.op;
            EXPECT_EQ(cell, c.cellAfter) << NameOf(e) << " " << c.op;
        }
}

// The one update of an empty plan failing: the code of the export's last
// step of the content.
TEST_F(SignMessageFaultTest, EmptyPlansFinalUpdateFailingNamesTheLastStepsCode) {
    ImportedSigner signer;
    const std::string file = dir_.Write("empty", Bytes{});
    for (SignExport e : {SignExport::All, SignExport::D}) {
        seam::ClearPlan();
        // With no content the first update is also the last one and carries the final flag, so
        // this one fault hits the end of the message.
        seam::FailCall("CryptMsgUpdate", 1, Outcome::Fail);
        DWORD cell = 77;
        EXPECT_EQ(CallSign(e, file, 0, signer.cert(), nullptr, &cell, 4),
                  e == SignExport::All ? KORVANE_SIGN_UPDATE_FAILED : KORVANE_SIGN_REMAINDER_FAILED)
            << NameOf(e);
        // Unlike after a failed output query, the length keeps its starting value here.
        EXPECT_EQ(cell, 77u);
        for (seam::Kind k : {seam::Kind::FileObject, seam::Kind::OpenFile, seam::Kind::ArrayBlock,
                             seam::Kind::Message, seam::Kind::MemBlock})
            EXPECT_EQ(seam::Live(k), 0) << seam::LiveSummary();
    }
}

}  // namespace
}  // namespace korvane::test
