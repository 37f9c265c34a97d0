// VerifySignMessage_Hash's content argument on every platform: null content
// with a length lies outside the contract and is refused by the frame with a
// text, the same on both systems, before the file is opened; with length 0 it
// is the empty content, whose signature verifies.
#include <gtest/gtest.h>

#include "platform_api.h"
#include "support/verify_exports.h"

namespace korvane::test {
namespace {

TEST(VerifyArgumentsTest, NullContentWithALengthIsRefusedAlikeOnEverySystem) {
    TempDir dir;
    const Bytes blob = ReadAll(KORVANE_SOURCE_DIR "/tests/data/test-signer-empty-content.der");
    ASSERT_FALSE(blob.empty());
    const SignedFile file = FileFor(VerifyExport::Hash, {}, blob);
    const std::string path = dir.Write("signed", file.bytes);
    const Bounds &b = file.bounds;
    struct Case {
        DWORD contentLength;
        ResultCode rc;
        const char *text;
    };
    const char *const refused = "content must not be null when contentLength is not 0.";
    for (const Case &c : {Case{10, KORVANE_PLATFORM_EXCEPTION, refused},
                          Case{0xFFFFFFFFu, KORVANE_PLATFORM_EXCEPTION, refused}, Case{0, KORVANE_OK, "untouched"}}) {
        char errorText[KORVANE_ERROR_TEXT_SIZE] = "untouched";
        PCCERT_CONTEXT signer = nullptr;
        EXPECT_EQ(VerifySignMessage_Hash(nullptr, c.contentLength, path.c_str(), b.range1Start, b.range1Length,
                                         b.range2Start, b.range2Length, &signer, errorText),
                  c.rc)
            << c.contentLength;
        EXPECT_STREQ(errorText, c.text);
        EXPECT_EQ(signer != nullptr, c.rc == KORVANE_OK);
        if (signer) CertFreeCertificateContext(signer);
    }
    // Refused before the open: a file that is not there makes no difference.
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    EXPECT_EQ(VerifySignMessage_Hash(nullptr, 10, dir.File("missing").c_str(), b.range1Start, b.range1Length,
                                     b.range2Start, b.range2Length, nullptr, errorText),
              KORVANE_PLATFORM_EXCEPTION);
}

}  // namespace
}  // namespace korvane::test
