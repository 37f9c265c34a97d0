// The tool's certificate checks over the Linux layer's chain calls: each
// answer for the signers that matter, and each platform step failing through
// the seam with everything released.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "certificate_checks.h"
#include "posix/certificate_authority.h"
#include "posix/seam_fixture.h"

namespace korvane::test {
namespace {

using validation::CertificateChecks;
using validation::CheckOptions;
using validation::TrustAnchors;
using validation::Verdict;

// Releases a context when its CertPtr goes, also when a failed ASSERT leaves the test early.
// unique_ptr does not call it for null.
struct CertFree {
    void operator()(const CERT_CONTEXT *c) const { CertFreeCertificateContext(c); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

// The encoding is a local that is gone on return, so the tests rely on the context holding its own
// bytes. A failed creation gives an empty CertPtr.
CertPtr ContextOf(const Issued &issued) {
    Bytes der = issued.certDer();
    return CertPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// A two-step hierarchy: a self-signed root, an intermediate signed by it, and leaves signed by the
// intermediate. The member order matters, since the intermediate's initializer uses the finished
// root. Both CAs are valid from 2019, so that a leaf checked at a time in 2020 still has issuers
// that were valid then.
struct Authority {
    Issued root = Issue({.commonName = "Checks Root", .ca = true, .notBefore = UtcTime(2019, 1, 1), .serial = 1});
    Issued intermediate = Issue(
        {.commonName = "Checks Intermediate", .ca = true, .notBefore = UtcTime(2019, 1, 1), .serial = 2}, &root);
    Issued Leaf(const CertificateSpec &spec) const { return Issue(spec, &intermediate); }
};

// Gives each test an empty anchor set and a temporary directory. The anchors are made after the
// base class's SetUp and dropped before its TearDown, so whatever they hold from the platform is
// released by the time the base class finishes.
class CertificateChecksTest : public SeamTest {
protected:
    // The root of `authority` as the only --trust file.
    void TrustRoot(const Authority &authority) {
        std::string error;
        // A fatal failure here returns from TrustRoot only; the calling test runs on with no
        // anchor.
        ASSERT_TRUE(anchors_->AddFile(dir_.Write("root.pem", authority.root.certPem()), &error)) << error;
    }
    void SetUp() override {
        SeamTest::SetUp();
        anchors_ = std::make_unique<TrustAnchors>();
    }
    void TearDown() override {
        anchors_.reset();
        SeamTest::TearDown();
    }
    TempDir dir_;
    std::unique_ptr<TrustAnchors> anchors_;
};

// Each row signs a message with one certificate and states the verdict of every check, so a fault
// in one must not leak into another. The expired signer, for example, fails validity while its
// trust still passes, because the chain reaches the anchor all the same.
TEST_F(CertificateChecksTest, AnswersEachCheckApart) {
    Authority ca;
    TrustRoot(ca);
    // Issued without an issuer, hence self-signed, and never added to the anchors. Rows with
    // selfSigned set use it and ignore their own spec.
    Issued stranger = Issue({.commonName = "Stranger", .keyUsage = "digitalSignature"});
    struct Row {
        const char *name;
        CertificateSpec spec;
        bool selfSigned;
        bool withIntermediate;
        // The time to check at; nullopt means now. The same 2020 to 2021 validity fails without a
        // time and passes at 1 June 2020.
        std::optional<std::time_t> at;
        bool checkTrust;
        Verdict validity, keyUsage, trust;
        const char *detail;  // in the failing (or the trust) detail
    } rows[] = {
        {"trusted through the message's intermediate",
         {.commonName = "Good Signer", .keyUsage = "critical,digitalSignature,nonRepudiation", .serial = 10},
         false, true, std::nullopt, true, Verdict::Passed, Verdict::Passed, Verdict::Passed,
         "chains to \"Checks Root\", a given trust anchor"},
        {"expired now",
         {.commonName = "Old Signer", .notBefore = UtcTime(2020, 1, 1), .notAfter = UtcTime(2021, 1, 1),
          .keyUsage = "digitalSignature", .serial = 11},
         false, true, std::nullopt, true, Verdict::Failed, Verdict::Passed, Verdict::Passed, "expired: valid from"},
        {"valid at its signing time",
         {.commonName = "Old Signer", .notBefore = UtcTime(2020, 1, 1), .notAfter = UtcTime(2021, 1, 1),
          .keyUsage = "digitalSignature", .serial = 12},
         false, true, UtcTime(2020, 6, 1), true, Verdict::Passed, Verdict::Passed, Verdict::Passed, "chains to"},
        {"not yet valid",
         {.commonName = "Future Signer", .notBefore = UtcTime(2099, 1, 1), .notAfter = UtcTime(2099, 12, 1),
          .keyUsage = "digitalSignature", .serial = 13},
         false, true, std::nullopt, true, Verdict::Failed, Verdict::Passed, Verdict::Passed, "not yet valid"},
        {"key usage for encryption only",
         {.commonName = "Encryption Only", .keyUsage = "critical,keyEncipherment", .serial = 14},
         false, true, std::nullopt, true, Verdict::Passed, Verdict::Failed, Verdict::Passed,
         "(keyEncipherment) allows neither"},
        {"no key usage extension",
         {.commonName = "Any Usage", .serial = 15},
         false, true, std::nullopt, true, Verdict::Passed, Verdict::Passed, Verdict::Passed, "chains to"},
        {"intermediate missing from the message",
         {.commonName = "Lone Signer", .keyUsage = "digitalSignature", .serial = 16},
         false, false, std::nullopt, true, Verdict::Passed, Verdict::Passed, Verdict::Failed,
         "no issuer found for \"Lone Signer\" (issued by \"Checks Intermediate\")"},
        {"self-signed, not an anchor", {}, true, false, std::nullopt, true, Verdict::Passed, Verdict::Passed,
         Verdict::Failed, "\"Stranger\" is self-signed and not a trust anchor"},
        {"trust not checked", {}, true, false, std::nullopt, false, Verdict::Passed, Verdict::Passed,
         Verdict::Skipped, "not asked for"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Declared outside the condition because signer below is a reference into it and must stay
        // valid to the end of the pass.
        std::optional<Issued> leaf;
        if (!row.selfSigned) leaf = ca.Leaf(row.spec);
        const Issued &signer = row.selfSigned ? stranger : *leaf;
        std::vector<const Issued *> extra;
        // The root is never put into the message: a chain can reach it only through the anchors.
        // Without the intermediate the chain already stops at the leaf.
        if (row.withIntermediate) extra.push_back(&ca.intermediate);
        Bytes message = SignedMessage(signer, extra, "content");
        // The decoder has to find the end of the message by its own encoded length, since 40 zero
        // bytes follow it here.
        message.resize(message.size() + 40, 0);  // a window's padding
        CertPtr context = ContextOf(signer);
        CertificateChecks checks = validation::CheckCertificate(
            context.get(), message, {.at = row.at, .anchors = anchors_.get(), .checkTrust = row.checkTrust});
        EXPECT_EQ(checks.validity.verdict, row.validity) << checks.validity.detail;
        EXPECT_EQ(checks.keyUsage.verdict, row.keyUsage) << checks.keyUsage.detail;
        EXPECT_EQ(checks.trust.verdict, row.trust) << checks.trust.detail;
        // Only Failed counts against the whole here. The row that does not ask for trust has
        // Skipped and still passes overall.
        const bool passed = row.validity != Verdict::Failed && row.keyUsage != Verdict::Failed &&
                            row.trust != Verdict::Failed;
        EXPECT_EQ(checks.Passed(), passed);
        // The details are joined so that a row can name one expected text without saying which
        // check it belongs to.
        const std::string all = checks.validity.detail + "|" + checks.keyUsage.detail + "|" + checks.trust.detail;
        EXPECT_NE(all.find(row.detail), std::string::npos) << all;
        // The flag follows whether a time was given, not whether the certificate was valid at it.
        EXPECT_EQ(checks.atSigningTime, row.at.has_value());
    }
}

// One signing purpose among several is enough: "serverAuth,codeSigning" passes, while
// "serverAuth,clientAuth" fails because neither allows signing. The empty row makes a leaf without
// the extension, which restricts nothing.
TEST_F(CertificateChecksTest, ExtendedKeyUsageMustNameASigningPurpose) {
    Authority ca;
    TrustRoot(ca);
    struct Row {
        const char *extendedKeyUsage;
        Verdict verdict;
        // A part of the detail, not the whole. For known purposes it shows the short name even
        // where the certificate was made from a dotted identifier.
        const char *detail;
    } rows[] = {
        {"", Verdict::Passed, "no extended key usage extension: every purpose is allowed"},
        {"emailProtection", Verdict::Passed, "emailProtection"},
        {"serverAuth,codeSigning", Verdict::Passed, "serverAuth, codeSigning"},
        {"1.3.6.1.5.5.7.3.36", Verdict::Passed, "documentSigning"},
        {"anyExtendedKeyUsage", Verdict::Passed, "anyExtendedKeyUsage"},
        {"serverAuth,clientAuth", Verdict::Failed,
         "the extended key usage (serverAuth, clientAuth) allows no signing of documents, messages or code"},
        {"critical,1.2.3.4", Verdict::Failed, "(1.2.3.4) allows no signing"},
    };
    // Issuer and serial together identify a certificate, so each leaf of this intermediate gets
    // its own number: 40 for the first row, 46 for the seventh.
    long serial = 40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.extendedKeyUsage);
        Issued leaf = ca.Leaf({.commonName = "Purpose Signer", .keyUsage = "digitalSignature",
                               .extendedKeyUsage = row.extendedKeyUsage, .serial = serial++});
        CertPtr context = ContextOf(leaf);
        CertificateChecks checks =
            validation::CheckCertificate(context.get(), SignedMessage(leaf, {&ca.intermediate}, "x"), {.anchors = anchors_.get()});
        EXPECT_EQ(checks.extendedKeyUsage.verdict, row.verdict) << checks.extendedKeyUsage.detail;
        EXPECT_NE(checks.extendedKeyUsage.detail.find(row.detail), std::string::npos) << checks.extendedKeyUsage.detail;
        // The other checks pass: the verdict follows this one alone.
        EXPECT_EQ(checks.trust.verdict, Verdict::Passed) << checks.trust.detail;
        // This also shows that the skipped revocation check does not stand in the way of an
        // overall pass.
        EXPECT_EQ(checks.Passed(), row.verdict == Verdict::Passed);
        // Revocation is never consulted, and never reads as passed.
        EXPECT_EQ(checks.revocation.verdict, Verdict::Skipped);
    }
}

// The chain is reported by common name from the signer up to the anchor. The root's name has to
// come from the anchor set, because the message carries only the leaf and the intermediate.
TEST_F(CertificateChecksTest, ChainAndTimeAreReported) {
    Authority ca;
    TrustRoot(ca);
    // Valid from 2020, with the spec's default end a year from now, so the fixed time in 2025
    // falls inside.
    Issued leaf = ca.Leaf(
        {.commonName = "Good Signer", .notBefore = UtcTime(2020, 1, 1), .keyUsage = "digitalSignature", .serial = 20});
    CertPtr context = ContextOf(leaf);
    // Midnight plus one hour, two minutes and three seconds, so that hours, minutes and seconds
    // differ and a swapped field would show as something other than 01:02:03.
    const std::time_t at = UtcTime(2025, 3, 4) + 3600 + 120 + 3;
    CertificateChecks checks =
        validation::CheckCertificate(context.get(), SignedMessage(leaf, {&ca.intermediate}, "x"),
                              {.at = at, .anchors = anchors_.get()});
    EXPECT_EQ(checks.chain, (std::vector<std::string>{"Good Signer", "Checks Intermediate", "Checks Root"}));
    EXPECT_EQ(checks.checkedAt, "2025-03-04 01:02:03 UTC");
    EXPECT_TRUE(checks.atSigningTime);
    EXPECT_TRUE(checks.Passed());
}

// With default options trust is still checked, but against the system's store, which does not know
// this freshly made root. The message supplies the intermediate, so the chain gets one step
// further than the leaf, and the detail must name the intermediate as the certificate whose issuer
// is missing.
TEST_F(CertificateChecksTest, WithoutAnchorsTheSystemStoreDecides) {
    Authority ca;
    Issued leaf = ca.Leaf({.commonName = "Good Signer", .keyUsage = "digitalSignature", .serial = 21});
    CertPtr context = ContextOf(leaf);
    CertificateChecks checks = validation::CheckCertificate(context.get(), SignedMessage(leaf, {&ca.intermediate}, "x"), {});
    EXPECT_EQ(checks.trust.verdict, Verdict::Failed);
    EXPECT_NE(checks.trust.detail.find("no issuer found for \"Checks Intermediate\" (issued by \"Checks Root\")"),
              std::string::npos)
        << checks.trust.detail;
}

// A file may hold several PEM blocks with other text before them, or a single DER certificate. The
// errors tell three cases apart: a file without any certificate, a PEM block that does not decode,
// and a file that cannot be read.
TEST_F(CertificateChecksTest, AnchorFilesArePemBundlesOrDer) {
    Authority ca;
    std::string error;
    EXPECT_TRUE(anchors_->AddFile(dir_.Write("two.pem", "bundle\n" + ca.root.certPem() + ca.intermediate.certPem()), &error));
    // The count goes by certificates and not by files: one bundle adds two.
    EXPECT_EQ(anchors_->count(), 2u);
    EXPECT_TRUE(anchors_->AddFile(dir_.Write("root.der", ca.root.certDer()), &error));
    EXPECT_EQ(anchors_->count(), 3u);  // the same certificate again, kept once in the store
    EXPECT_FALSE(anchors_->AddFile(dir_.Write("junk.txt", "not a certificate"), &error));
    EXPECT_NE(error.find("holds no certificate"), std::string::npos) << error;
    // The BEGIN line marks this as PEM, so the broken body is reported as such and not as a file
    // without certificates.
    EXPECT_FALSE(anchors_->AddFile(dir_.Write("bad.pem", "-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n"),
                                   &error));
    EXPECT_NE(error.find("does not decode"), std::string::npos) << error;
    // File only forms the path and writes nothing, so there is nothing to open.
    EXPECT_FALSE(anchors_->AddFile(dir_.File("missing.pem"), &error));
    EXPECT_EQ(error, "cannot be read");
}

// A platform call that fails while a file is being added must leave no anchor behind and nothing
// held. The error depends on the form of the file: a failed PEM block "does not decode", while a
// refused DER file is reported like any file without a certificate.
TEST_F(CertificateChecksTest, AnchorFileStepsFailThroughTheSeam) {
    Authority ca;
    const std::string pem = dir_.Write("root.pem", ca.root.certPem());
    const std::string der = dir_.Write("root.der", ca.root.certDer());
    // The baseline is taken before any call fails, so the comparison covers only what AddFile
    // itself acquires.
    const long heldBefore = seam::LiveTotal();
    struct Row {
        const char *op;
        // A reference to the pem or der path above, both of which outlive the table.
        const std::string &file;
        const char *error;
    } rows[] = {
        {"CryptStringToBinaryA", pem, "does not decode"},
        {"CertAddEncodedCertificateToStore", pem, "does not decode"},
        {"CertAddEncodedCertificateToStore", der, "holds no certificate"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.op) + " " + row.file);
        // Drops the previous row's plan, so that exactly one failure is armed for this row.
        seam::ClearPlan();
        seam::FailCall(row.op, 1);
        std::string error;
        EXPECT_FALSE(anchors_->AddFile(row.file, &error));
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
        // The rows share one anchor set, so a certificate left over from an earlier row would show
        // here too.
        EXPECT_EQ(anchors_->count(), 0u);
        EXPECT_EQ(seam::LiveTotal(), heldBefore) << seam::LiveSummary();
    }
}

// Each row makes the first call of one platform function fail and expects the check that depends
// on it to answer Unknown with a reason, and everything acquired on the way to be released.
TEST_F(CertificateChecksTest, EachPlatformStepFailsThroughTheSeam) {
    Authority ca;
    TrustRoot(ca);
    Issued leaf = ca.Leaf({.commonName = "Good Signer", .keyUsage = "digitalSignature", .serial = 22});
    // The context, the message and the anchors are made before any failure is armed; otherwise
    // preparing them could use up the planned failure.
    CertPtr context = ContextOf(leaf);
    const Bytes message = SignedMessage(leaf, {&ca.intermediate}, "x");
    const long heldBefore = seam::LiveTotal();
    struct Row {
        const char *op;
        // A pointer to member selects which of the result's checks the failing call belongs to, so
        // one loop serves all rows.
        validation::Check CertificateChecks::*check;
        const char *detail;
    } rows[] = {
        {"CryptMsgOpenToDecode", &CertificateChecks::trust, "could not be decoded"},
        {"CryptMsgUpdate", &CertificateChecks::trust, "could not be decoded"},
        {"CertOpenStore", &CertificateChecks::trust, "certificates could not be read"},
        {"CertCreateCertificateChainEngine", &CertificateChecks::trust, "anchors could not be used"},
        {"CertGetCertificateChain", &CertificateChecks::trust, "could not be built"},
        {"CertVerifyCertificateChainPolicy", &CertificateChecks::trust, "could not be checked"},
        {"CertGetIntendedKeyUsage", &CertificateChecks::keyUsage, "could not be read"},
        {"CertGetEnhancedKeyUsage", &CertificateChecks::extendedKeyUsage, "could not be read"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.op);
        seam::ClearPlan();
        seam::FailCall(row.op, 1);
        CertificateChecks checks = validation::CheckCertificate(context.get(), message, {.anchors = anchors_.get()});
        const validation::Check &failed = checks.*(row.check);
        // A step that did not run says nothing about the certificate, so the verdict is Unknown
        // and not Failed.
        EXPECT_EQ(failed.verdict, Verdict::Unknown);
        EXPECT_NE(failed.detail.find(row.detail), std::string::npos) << failed.detail;
        // The detail also has to carry the platform's error code in hexadecimal.
        EXPECT_NE(failed.detail.find("(0x"), std::string::npos) << failed.detail;
        // Unlike Skipped, Unknown prevents an overall pass: a check that was asked for and not
        // answered must not count as good.
        EXPECT_FALSE(checks.Passed());
        // Compared while checks is still alive, so the result itself may not hold on to platform
        // objects.
        EXPECT_EQ(seam::LiveTotal(), heldBefore) << seam::LiveSummary();
    }
    // The same inputs pass once the plan is cleared, which shows that the failures above came from
    // the seam and not from the certificate or the message.
    seam::ClearPlan();
    EXPECT_TRUE(validation::CheckCertificate(context.get(), message, {.anchors = anchors_.get()}).Passed());
}

}  // namespace
}  // namespace korvane::test
