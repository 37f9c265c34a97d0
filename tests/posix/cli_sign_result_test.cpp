// The korvane tool judges what the signing exports hand back: a signature of
// length 0 (the content query failed) is a failure, and so is a message that
// the platform does not decode into signers with signature values; nothing is
// written.
#include <filesystem>

#include "commands.h"
#include "posix/seam_fixture.h"
#include "posix/test_identity.h"

namespace korvane::test {
namespace {

class ToolSignResultTest : public SeamTest {
protected:
    cli::SignOptions Options() {
        const Identity id = MakeIdentity();
        cli::SignOptions options;
        options.profile = "pkcs7";  // the exports' signature, whose answer the tool judges here
        options.file = dir_.Write("doc.txt", std::string("content to sign\n"));
        options.identity.pfx = dir_.Write("id.p12", id.pkcs12("secret"));
        options.identity.passwordFile = dir_.Write("password.txt", std::string("secret\n"));
        options.output = dir_.File("doc.p7s");
        return options;
    }
    cli::Outcome SignOnce(const cli::SignOptions &options) {
        cli::Outcome outcome;
        cli::CommonOptions common;
        common.output.quiet = true;
        cli::RunStep(outcome, [&](cli::Fields &out) { cli::Sign(common, options, out); });
        return outcome;
    }
    TempDir dir_;
};

TEST_F(ToolSignResultTest, NoSignatureFromTheContentQueryIsAFailureAndNothingIsWritten) {
    for (bool prefix : {false, true}) {
        cli::SignOptions options = Options();
        if (prefix) options.length = 7;
        seam::FailCall("CryptMsgGetParam", 1);  // the export's content query
        const cli::Outcome outcome = SignOnce(options);
        ASSERT_TRUE(outcome.failure) << "prefix " << prefix;
        EXPECT_EQ(outcome.failure->kind(), cli::FailureKind::kSigning);
        EXPECT_NE(outcome.failure->why().find("no signature (length 0)"), std::string::npos) << outcome.failure->why();
        EXPECT_EQ(outcome.failure->message().find("SignMessage"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(options.output));
        seam::ClearPlan();
    }
}

// The tool's own decoding of the returned message, each step failing: the
// open, the signer count (the second content query of the command, after the
// export's one: it signs into room known beforehand) and the first signer's
// signature value.
TEST_F(ToolSignResultTest, AMessageWithoutASignatureValueIsAFailureAndNothingIsWritten) {
    struct Case {
        const char *op;
        unsigned occurrence;
    };
    for (const Case &c : {Case{"CryptMsgOpenToDecode", 1}, Case{"CryptMsgGetParam", 2}, Case{"CryptMsgGetParam", 3}}) {
        for (bool prefix : {false, true}) {
            SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.occurrence) + " prefix " + std::to_string(prefix));
            cli::SignOptions options = Options();
            if (prefix) options.length = 7;
            seam::FailCall(c.op, c.occurrence);
            const cli::Outcome outcome = SignOnce(options);
            seam::ClearPlan();
            ASSERT_TRUE(outcome.failure);
            EXPECT_EQ(outcome.failure->kind(), cli::FailureKind::kSigning);
            EXPECT_NE(outcome.failure->why().find("without a signature value"), std::string::npos)
                << outcome.failure->why();
            EXPECT_FALSE(std::filesystem::exists(options.output));
        }
    }
}

TEST_F(ToolSignResultTest, SignsWhenNothingFails) {
    const cli::SignOptions options = Options();
    const cli::Outcome outcome = SignOnce(options);
    ASSERT_FALSE(outcome.failure) << outcome.failure->message();
    // file_size throws when the file is missing, so this line also proves that something was
    // written.
    EXPECT_GT(std::filesystem::file_size(options.output), 1000u);
}

}  // namespace
}  // namespace korvane::test
