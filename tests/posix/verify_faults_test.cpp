// Every failure of the verification exports, made through the platform seam,
// with what was released and in which order.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "posix/signer.h"
#include "posix/verify_support.h"

namespace korvane::test {
namespace {

using seam::Outcome;

// The operations that ReleasesAfter picks out of the recorded events. A release missing from this
// list goes unnoticed in the order check, so a new kind of release has to be added here.
const std::vector<std::string> kReleases = {"CFile::Close", "CFile::Abort", "ArrayFree", "CryptMsgClose",
                                            "CryptMemFree", "CertCloseStore", "CertFreeCertificateContext",
                                            "CFile::~CFile"};

// One planned failure and what must follow from it. The occurrence counts calls of the same
// operation from 1, so it depends on how the content is cut into pieces: other sizes or another
// chunk size move the numbers.
struct FaultCase {
    VerifyExport e;
    const char *op;
    unsigned occurrence;
    Outcome outcome;
    ResultCode expected;
    std::vector<std::string> releases;  // in order, from the failing operation on (itself when a release)
    DWORD lastError = 0;                // 0: not checked
};

// A feeding step that returns failure closes the file first, then the message, and frees the
// buffer after that.
const std::vector<std::string> kFeedFailed = {"CFile::Close", "CryptMsgClose", "ArrayFree", "CFile::~CFile"};
// When a feeding step throws, the buffer goes first, then the message, and the file is aborted
// instead of closed.
const std::vector<std::string> kRaisedWhileFeeding = {"ArrayFree", "CryptMsgClose", "CFile::Abort", "CFile::~CFile"};

// _ALL: range 1 of 1000 bytes (512 + 488), range 2 of 1100 (512 + 512 + 76),
// chunkSize 512; _D: 1100 leading bytes. Content updates follow the blob's (#1).
// Reads: two locator probes, the window text, then the content.
const FaultCase kCases[] = {
    {VerifyExport::All, "CFile::Open", 1, Outcome::Fail, 1, {"CFile::~CFile"}},
    {VerifyExport::All, "CFile::Read", 3, Outcome::Raise, 2, {"ArrayFree", "CFile::Close", "CFile::~CFile"}},
    {VerifyExport::All, "CryptMsgOpenToDecode", 1, Outcome::Fail, 3, {"ArrayFree", "CFile::Close", "CFile::~CFile"}},
    {VerifyExport::All, "CryptMsgUpdate", 1, Outcome::Fail, 4,
     {"ArrayFree", "CryptMsgClose", "CFile::Close", "CFile::~CFile"}},
    {VerifyExport::All, "CryptMsgUpdate", 2, Outcome::Fail, 7, kFeedFailed},
    {VerifyExport::All, "CryptMsgUpdate", 3, Outcome::Fail, 9, kFeedFailed},
    {VerifyExport::All, "CryptMsgUpdate", 4, Outcome::Fail, 10, kFeedFailed},
    {VerifyExport::All, "CryptMsgUpdate", 5, Outcome::Fail, 10, kFeedFailed},
    {VerifyExport::All, "CryptMsgUpdate", 6, Outcome::Fail, 11, kFeedFailed},
    {VerifyExport::All, "CryptMsgGetParam", 1, Outcome::Fail, 123, {"CryptMsgClose", "CFile::~CFile"},
     CRYPT_E_UNEXPECTED_MSG_TYPE},
    {VerifyExport::All, "CryptMemAlloc", 1, Outcome::Fail, 123, {"CryptMsgClose", "CFile::~CFile"}},
    {VerifyExport::All, "CryptMsgGetParam", 2, Outcome::Fail, 123, {"CryptMemFree", "CryptMsgClose", "CFile::~CFile"}},
    {VerifyExport::All, "CertOpenStore", 1, Outcome::Fail, 123, {"CryptMemFree", "CryptMsgClose", "CFile::~CFile"}},
    {VerifyExport::All, "CertFindCertificateInStore", 1, Outcome::Fail, 123,
     {"CertFreeCertificateContext", "CertCloseStore", "CertFreeCertificateContext", "CryptMemFree", "CryptMsgClose",
      "CFile::~CFile"},
     CRYPT_E_NOT_FOUND},
    {VerifyExport::All, "CryptMsgControl", 1, Outcome::Fail, 123,
     {"CertFreeCertificateContext", "CertCloseStore", "CertFreeCertificateContext", "CryptMemFree", "CryptMsgClose",
      "CFile::~CFile"}},
    {VerifyExport::All, "ArrayAlloc", 3, Outcome::Raise, 404, {"CryptMsgClose", "CFile::Abort", "CFile::~CFile"}},
    {VerifyExport::All, "CFile::Seek", 4, Outcome::Raise, 404, {"CryptMsgClose", "CFile::Abort", "CFile::~CFile"}},
    {VerifyExport::All, "CFile::Seek", 5, Outcome::Raise, 404, kRaisedWhileFeeding},
    {VerifyExport::All, "CFile::Read", 6, Outcome::Raise, 404, kRaisedWhileFeeding},
    {VerifyExport::All, "CFile::Close", 1, Outcome::Raise, 404, {"CFile::Close", "CryptMsgClose", "CFile::~CFile"}},
    {VerifyExport::D, "CFile::Open", 1, Outcome::Fail, 1, {"CFile::~CFile"}},
    {VerifyExport::D, "CryptMsgUpdate", 1, Outcome::Fail, 4,
     {"ArrayFree", "CryptMsgClose", "CFile::Close", "CFile::~CFile"}},
    {VerifyExport::D, "CryptMsgUpdate", 2, Outcome::Fail, 10, kFeedFailed},
    {VerifyExport::D, "CryptMsgUpdate", 3, Outcome::Fail, 10, kFeedFailed},
    {VerifyExport::D, "CryptMsgUpdate", 4, Outcome::Fail, 11, kFeedFailed},
    {VerifyExport::D, "ArrayAlloc", 3, Outcome::Raise, 404, {"CryptMsgClose", "CFile::Abort", "CFile::~CFile"}},
    {VerifyExport::D, "CFile::Read", 5, Outcome::Raise, 404, kRaisedWhileFeeding},
    {VerifyExport::D, "CryptMsgControl", 1, Outcome::Fail, 123,
     {"CertFreeCertificateContext", "CertCloseStore", "CertFreeCertificateContext", "CryptMemFree", "CryptMsgClose",
      "CFile::~CFile"}},
    {VerifyExport::Hash, "CFile::Open", 1, Outcome::Fail, 1, {"CFile::~CFile"}},
    {VerifyExport::Hash, "CryptMsgOpenToDecode", 1, Outcome::Fail, 3, {"ArrayFree", "CFile::Close", "CFile::~CFile"}},
    {VerifyExport::Hash, "CryptMsgUpdate", 1, Outcome::Fail, 4,
     {"ArrayFree", "CryptMsgClose", "CFile::Close", "CFile::~CFile"}},
    {VerifyExport::Hash, "CryptMsgUpdate", 2, Outcome::Fail, 5, {"CFile::Close", "CryptMsgClose", "CFile::~CFile"}},
    {VerifyExport::Hash, "CFile::Close", 1, Outcome::Raise, 404, {"CFile::Close", "CryptMsgClose", "CFile::~CFile"}},
    {VerifyExport::Hash, "CertOpenStore", 1, Outcome::Fail, 123, {"CryptMemFree", "CryptMsgClose", "CFile::~CFile"}},
};

class VerifyFaultTest : public SeamTest {
protected:
    // Each row writes its signed file again under the same name, so no row depends on what an
    // earlier one left.
    TempDir dir_;
};

// Runs each row twice on the same arguments: once undisturbed, to show that the input is good, and
// once with the planned failure, to compare the result, the outputs and the releases. Without the
// first run, a broken input could pass for the planned failure.
TEST_F(VerifyFaultTest, EachFailingStepNamesItsCodeAndReleasesInOrder) {
    const Bytes first = PatternBytes(1000);
    const Bytes second(1100, 0x61);
    Bytes content = first;
    content.insert(content.end(), second.begin(), second.end());
    // The signature covers both parts joined together, 2100 bytes, while in the file the blob
    // stands between them. That is what gives _ALL its two ranges.
    const Bytes blob = CmsSign(SharedIdentity(), content);
    const SignedFile twoRanges = EmbedSignature(first, blob, second);
    const SignedFile leading = FileFor(VerifyExport::D, second, CmsSign(SharedIdentity(), second));
    // The update rows of _ALL show how a code names its place: update 2 is the first 512 bytes of
    // range 1 and gives 7, update 3 its rest of 488 and gives 9, updates 4 and 5 are full pieces
    // of range 2 and give 10, and update 6 is the last 76 bytes and gives 11.
    for (const FaultCase &c : kCases) {
        SCOPED_TRACE(std::string(NameOf(c.e)) + " " + c.op + " #" + std::to_string(c.occurrence));
        // The D and Hash rows share the file with the 1100 leading bytes.
        const SignedFile &file = c.e == VerifyExport::All ? twoRanges : leading;
        VerifyArgs args{dir_.Write("signed", file.bytes), file.bounds, c.e == VerifyExport::All ? Bytes{} : file.content};
        PCCERT_CONTEXT cell = nullptr;
        char errorText[1024] = "untouched";
        args.signerOut = &cell;
        args.errorText = errorText;
        // The plan of the row before is still set during this call, but its failure has already
        // happened, so it does not disturb the check.
        ASSERT_EQ(CallVerify(c.e, args), 0);  // the file verifies when nothing fails
        // The successful call handed out a certificate that the caller owns. It is freed so that
        // the live count can reach 0 below, and the cell is set to null so that a certificate from
        // the failing call would be seen.
        CertFreeCertificateContext(cell);
        cell = nullptr;

        seam::ClearPlan();
        seam::FailCall(c.op, c.occurrence, c.outcome);
        Record();
        EXPECT_EQ(CallVerify(c.e, args), c.expected);
        // Read straight after the call, before anything else can change the last error.
        const DWORD lastError = GetLastError();
        seam::SetRecorder({});
        EXPECT_EQ(cell, nullptr);
        // The text is written just for result 404. An exception alone is not enough: the one
        // raised by the third CFile::Read is answered with 2 and leaves the text untouched.
        if (c.expected == 404) {
            EXPECT_STRNE(errorText, "untouched");
        } else {
            EXPECT_STREQ(errorText, "untouched");
        }
        if (c.lastError) {
            EXPECT_EQ(lastError, c.lastError);
        }
        // What the failing step never obtained must be missing from the list: when the third
        // ArrayAlloc throws, no ArrayFree follows, only the message and the file are let go.
        EXPECT_EQ(ReleasesAfter(c.op, c.occurrence, kReleases), c.releases);
        // The order check sees just the listed operations, while this count also catches something
        // that was never released.
        EXPECT_EQ(seam::LiveTotal(), 0) << seam::LiveSummary();
    }
}

}  // namespace
}  // namespace korvane::test
