// ValidatePdf without the tool: documents made by the test script and signed
// by openssl cms, judged as one call, with the signer's certificate as the
// context's only anchor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "pdf_validation.h"
#include "support/test_files.h"

namespace korvane::validation {
namespace {

using pdf::ModificationLevel;

// ASSERT_EQ leaves only this function, so a caller goes on after a failed command: Make still
// returns its path, and the missing output shows up later in the test.
void Shell(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class PdfValidationTest : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, not per test, so the costly RSA key is made once and
    // shared. PdfLaterRevisionsTest inherits it and gets a folder and key of its own.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        // The certificate is self-signed, so it can serve as its own anchor. The key is written
        // without a passphrase, so signing never waits for input.
        Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir_->File("key.pem") + " -out " +
              dir_->File("cert.pem") + " -days 30 -subj '/CN=Validation Test' 2>/dev/null");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // make_documents.py KIND [ARGS] OUT [AFTER], in the suite's folder.
    static std::string Make(const std::string &kind, const std::string &out, const std::string &after = "") {
        // `after` is joined directly to the output path, so it must be empty or begin with a
        // space. `kind` may carry its own arguments, as in "certified 2".
        Shell("python3 " KORVANE_SOURCE_DIR "/tests/pdf/make_documents.py " + kind + " " + dir_->File(out) + after +
              " > /dev/null");
        return dir_->File(out);
    }
    // A prepared field (certifying with DocMDP /P `docMdp` when not 0) signed.
    static std::string Signed(int docMdp, const std::string &name) {
        // Signed(2, "x") first runs "certified 2" into x-prepared.pdf, then "fill-range" with that
        // file, x.pdf, the key and the certificate. All tests of a suite share one folder, so each
        // name must be used once.
        std::string kind = "filler";
        if (docMdp) kind = "certified " + std::to_string(docMdp);
        const std::string prepared = Make(kind, name + "-prepared.pdf");
        // Joined piece by piece: GCC 12 warns falsely on a literal plus a string.
        std::string keys = " ";
        keys += dir_->File("key.pem");
        keys += ' ';
        keys += dir_->File("cert.pem");
        std::string fill = "fill-range ";
        fill += prepared;
        return Make(fill, name + ".pdf", keys);
    }

    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // yields a value. The same holds in Validate.
    static ValidationContext Context(ModificationLevel allowed) {
        auto anchors = std::make_shared<TrustAnchors>();
        std::string error;
        EXPECT_TRUE(anchors->AddFile(dir_->File("cert.pem"), &error)) << error;
        ValidationContext context;
        context.anchors = std::move(anchors);
        context.allowedLater = allowed;
        return context;
    }

    // The document is local and gone on return, so callers see only what the verdict itself holds.
    static PdfVerdict Validate(const std::string &file, const ValidationContext &context) {
        pdf::Document document(file);
        PdfVerdict verdict = ValidatePdf(document, context);
        EXPECT_FALSE(verdict.stopped);
        return verdict;
    }

    // Null outside the span between set-up and tear-down of a suite; the helpers dereference it
    // without a check.
    static std::unique_ptr<test::TempDir> dir_;
};

std::unique_ptr<test::TempDir> PdfValidationTest::dir_;

TEST_F(PdfValidationTest, SignedDocumentPassesAndReportsWhatItChecked) {
    std::size_t calls = 0;
    std::uint64_t bytes = 0;
    pdf::Document document(Signed(0, "signed"));
    const PdfVerdict verdict = ValidatePdf(document, Context(ModificationLevel::kSignatures),
                                           [&](const std::string &field, std::uint64_t size, bool done) {
                                               EXPECT_EQ(field, "Prepared");
                                               calls += 1;
                                               // Only the opening call sets the size, so the
                                               // comparison at the end tests what was announced
                                               // before the work was done.
                                               if (!done) bytes = size;
                                           });
    ASSERT_FALSE(verdict.stopped);
    EXPECT_EQ(verdict.outcome, PdfOutcome::kAccepted);
    // Fatal, because the next line takes the first entry.
    ASSERT_EQ(verdict.signatures.size(), 1u);
    const SignatureVerdict &signature = verdict.signatures[0];
    EXPECT_TRUE(signature.intact) << signature.problem;
    EXPECT_EQ(signature.result, KORVANE_OK);
    EXPECT_STREQ(signature.exportName, "VerifySignMessage_ALL");
    EXPECT_EQ(signature.coverage, Coverage::kWholeDocument);
    EXPECT_FALSE(signature.signer.empty());
    ASSERT_TRUE(signature.checks);
    EXPECT_TRUE(signature.checks->Passed());
    EXPECT_TRUE(signature.checks->trustedByGivenAnchor);
    EXPECT_FALSE(verdict.changed);
    EXPECT_EQ(calls, 2u);  // started and done, around the one export
    // The signed bytes are the two ranges on either side of the signature's own value, so the gap
    // between them does not count.
    EXPECT_EQ(bytes, static_cast<std::uint64_t>(signature.field.byteRange.range1Length +
                                                 signature.field.byteRange.range2Length));
}

// An empty context has no anchors. The cryptographic check needs none and still succeeds, so the
// failure must come from trust alone.
TEST_F(PdfValidationTest, UntrustedSignerIsIntactButItsCertificateFails) {
    const PdfVerdict verdict = Validate(Signed(0, "untrusted"), ValidationContext{});
    EXPECT_EQ(verdict.outcome, PdfOutcome::kCertificateFailed);
    ASSERT_EQ(verdict.signatures.size(), 1u);
    EXPECT_TRUE(verdict.signatures[0].intact);
    ASSERT_TRUE(verdict.signatures[0].checks);
    EXPECT_EQ(verdict.signatures[0].checks->trust.verdict, Verdict::Failed);
}

// Later revisions against the level the context allows, bounded by DocMDP.
struct LaterCase {
    // Serves as file name stem and as test name, so it must be unique and use only letters, digits
    // and underscores.
    const char *name;
    int docMdp;                  // 0: an approval signature
    const char *update;          // make_documents.py kind applied after signing
    ModificationLevel option;    // the context's level
    PdfOutcome outcome;
    // The stricter of `option` and the DocMDP level: kAnnotations with /P 2 gives kFormFilling,
    // with /P 3 it stays kAnnotations, and with 0 the option stands alone.
    ModificationLevel allowed;   // what the signature allows
    bool beyondCertification;
    std::optional<pdf::Role> part;  // the part of the change named, when refused
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const LaterCase &row, std::ostream *out) { *out << row.name; }

class PdfLaterRevisionsTest : public PdfValidationTest, public ::testing::WithParamInterface<LaterCase> {};

TEST_P(PdfLaterRevisionsTest, AreJudgedAgainstWhatTheSignatureAllows) {
    const LaterCase &row = GetParam();
    const std::string name = row.name;
    // Two files result: name.pdf as signed, and name-later.pdf with the update applied, which is
    // the one judged.
    const std::string changed = Make(std::string(row.update) + " " + Signed(row.docMdp, name), name + "-later.pdf");
    const PdfVerdict verdict = Validate(changed, Context(row.option));
    ASSERT_EQ(verdict.signatures.size(), 1u);
    const SignatureVerdict &signature = verdict.signatures[0];
    // Expected in refused rows too: a later revision is judged apart from the bytes that were
    // signed.
    EXPECT_TRUE(signature.intact) << signature.problem;
    EXPECT_EQ(verdict.outcome, row.outcome) << verdict.worstChange;
    EXPECT_EQ(signature.allowed, row.allowed);
    EXPECT_EQ(verdict.beyondCertification, row.beyondCertification);
    // Also true where the change is allowed; `changed` reports that something was added, not that
    // it was refused.
    EXPECT_TRUE(verdict.changed);
    EXPECT_EQ(verdict.laterRevisions, 1u);
    ASSERT_TRUE(signature.later);
    if (!row.part) return;
    // The change named is one of the later revision's, with the part that judged it.
    bool found = false;
    // The verdict names the worst change only as text, so the loop rebuilds "description (revision
    // N)" for each change to find the one meant.
    for (const pdf::RevisionChanges &revision : signature.later->revisions)
        for (const pdf::ObjectChange &change : revision.changes)
            if (verdict.worstChange == change.description + " (revision " + std::to_string(revision.revision) + ")") {
                found = true;
                EXPECT_EQ(change.part, row.part) << change.description;
            }
    // Without this, a text that matches no change would skip the check of the part and pass
    // unnoticed.
    EXPECT_TRUE(found) << verdict.worstChange;
}

// The two annotation rows without DocMDP differ only in the option, and the last three only in /P:
// 3 accepts the annotation, while 2 and 1 refuse it although the option would allow it. Only those
// two set beyondCertification.
INSTANTIATE_TEST_SUITE_P(
    Levels, PdfLaterRevisionsTest,
    ::testing::Values(
        LaterCase{"page_content_is_refused", 0, "add-content", ModificationLevel::kAnnotations,
                  PdfOutcome::kBeyondAllowed, ModificationLevel::kAnnotations, false, pdf::Role::kContent},
        LaterCase{"annotation_beyond_the_default", 0, "add-annotation", ModificationLevel::kSignatures,
                  PdfOutcome::kBeyondAllowed, ModificationLevel::kSignatures, false, pdf::Role::kAnnotation},
        LaterCase{"annotation_allowed", 0, "add-annotation", ModificationLevel::kAnnotations, PdfOutcome::kAccepted,
                  ModificationLevel::kAnnotations, false, std::nullopt},
        LaterCase{"docmdp_3_allows_annotations", 3, "add-annotation", ModificationLevel::kAnnotations,
                  PdfOutcome::kAccepted, ModificationLevel::kAnnotations, false, std::nullopt},
        LaterCase{"docmdp_2_bounds_the_option", 2, "add-annotation", ModificationLevel::kAnnotations,
                  PdfOutcome::kBeyondAllowed, ModificationLevel::kFormFilling, true, pdf::Role::kAnnotation},
        LaterCase{"docmdp_1_bounds_the_option", 1, "add-annotation", ModificationLevel::kAnnotations,
                  PdfOutcome::kBeyondAllowed, ModificationLevel::kNone, true, pdf::Role::kAnnotation}),
    [](const ::testing::TestParamInfo<LaterCase> &row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvane::validation
