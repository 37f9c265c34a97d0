// The three verification exports end to end: what verifies, what never does,
// and how the content is cut into updates.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "platform_api.h"
#include "posix/seam_fixture.h"
#include "support/sign_exports.h"
#include "posix/signer.h"
#include "posix/verify_support.h"

namespace korvane::test {
namespace {

constexpr VerifyExport kExports[] = {VerifyExport::All, VerifyExport::D, VerifyExport::Hash};
// A cell the exports must leave alone unless they hand a certificate out.
const auto kUntouched = reinterpret_cast<PCCERT_CONTEXT>(std::uintptr_t{0x5EED});

// ArgsFor turns a signed file into call arguments, and Verify makes the call and checks the cell
// and the live objects along with the verdict. Tests that need altered arguments start from
// ArgsFor and go to CallVerify themselves, since Verify builds its own.
class VerifyTest : public SeamTest {
protected:
    VerifyArgs ArgsFor(VerifyExport e, const SignedFile &file, const std::string &name = "signed") {
        // _D and _Hash are given the content in the arguments. For _ALL it stays empty, so that
        // export has only the file's two ranges to verify.
        return VerifyArgs{dir_.Write(name, file.bytes), file.bounds, e == VerifyExport::All ? Bytes{} : file.content};
    }
    // The export's result over the file, with the cell checked: written only on 0.
    ResultCode Verify(VerifyExport e, const SignedFile &file, std::string *subject = nullptr) {
        VerifyArgs args = ArgsFor(e, file);
        // A baseline rather than zero, because a test may already hold counted objects when it
        // calls.
        const long held = seam::LiveTotal();
        // The cell starts at a value that is neither null nor a real context, so an export that
        // clears it on failure is caught as surely as one that writes a certificate.
        PCCERT_CONTEXT cell = kUntouched;
        args.signerOut = &cell;
        const ResultCode rc = CallVerify(e, args);
        if (rc == 0) {
            EXPECT_NE(cell, kUntouched);
            if (subject) *subject = SubjectOf(cell);
            // The context handed out is the caller's to free. That happens after the subject is
            // read and before the live counts are compared, or it would look like something left
            // over.
            CertFreeCertificateContext(cell);
        } else {
            EXPECT_EQ(cell, kUntouched);
        }
        EXPECT_EQ(seam::LiveTotal(), held) << seam::LiveSummary();
        return rc;
    }
    TempDir dir_;
};

struct RoundTrip {
    const char *name;
    const char *subject;
    KeyType key;
    const EVP_MD *(*md)();
    bool attributes;
};

TEST_F(VerifyTest, SignaturesOverTheExportsContentVerifyAndHandOutTheSigner) {
    // RSA and EC each appear with and without signed attributes, because the signature covers
    // different bytes in the two forms: the encoded attribute set where there is one, the content
    // otherwise.
    const RoundTrip cases[] = {{"rsa sha1", "Korvane Test Signer", KeyType::Rsa2048, EVP_sha1, false},
                               {"rsa sha256 attributes", "Korvane Test Signer", KeyType::Rsa2048, EVP_sha256, true},
                               {"p256", "Korvane P-256 Signer", KeyType::EcP256, EVP_sha256, true},
                               {"p384", "Korvane P-384 Signer", KeyType::EcP384, EVP_sha384, false}};
    const Bytes content = PatternBytes(3000);
    for (const RoundTrip &c : cases)
        for (VerifyExport e : kExports) {
            SCOPED_TRACE(std::string(c.name) + " " + NameOf(e));
            const Identity &id = IdentityOf(c.key);
            const Bytes blob = CmsSign(id, content, {.md = c.md(), .signedAttributes = c.attributes});
            std::string subject;
            EXPECT_EQ(Verify(e, FileFor(e, content, blob), &subject), 0);
            EXPECT_EQ(subject, c.subject);
        }
}

TEST_F(VerifyTest, NullSignerCellStillVerifies) {
    const Bytes content = PatternBytes(100);
    for (VerifyExport e : kExports) {
        SCOPED_TRACE(NameOf(e));
        const SignedFile file = FileFor(e, content, CmsSign(SharedIdentity(), content));
        EXPECT_EQ(CallVerify(e, ArgsFor(e, file)), 0);
    }
}

TEST_F(VerifyTest, OurOwnDetachedSignaturesVerify) {
    ImportedSigner signer;
    const Bytes content = PatternBytes(10000);
    for (VerifyExport e : kExports) {
        SCOPED_TRACE(NameOf(e));
        const std::string contentPath = dir_.Write("content", content);
        // Signed with a chunk size of 4096 and verified with the default of 512, so the signature
        // must not depend on how the content was cut.
        const Bytes blob = SignToBytes(SignExport::All, contentPath, 0, signer.cert(), 4096);
        ASSERT_FALSE(blob.empty());
        std::string subject;
        EXPECT_EQ(Verify(e, FileFor(e, content, blob), &subject), 0);
        EXPECT_EQ(subject, "Korvane Test Signer");
    }
    // A prefix signed through SignMessage_SHA1_D, checked through _D.
    const Bytes blob = SignToBytes(SignExport::D, dir_.Write("whole", content), 777, signer.cert(), 100);
    // This has to equal what _D signed: the length 777 limits the signature to the start of the
    // 10000-byte file, and any more or less content would not match it.
    const Bytes prefix(content.begin(), content.begin() + 777);
    EXPECT_EQ(Verify(VerifyExport::D, FileFor(VerifyExport::D, prefix, blob)), 0);
}

// Forgeries: none verifies, none hands anything out, nothing is left held.
TEST_F(VerifyTest, ForgedSignaturesNeverVerify) {
    const Identity &id = SharedIdentity();
    // The twin has the same common name but its own key and serial, so a check that went by the
    // subject's name alone would let these forgeries through.
    const Identity twin = MakeIdentity({.commonName = "Korvane Test Signer", .serial = 0x00C0FFEE});
    const Bytes content = PatternBytes(2000);
    Bytes changed = content;
    changed[1234] ^= 0x40;
    const Bytes plain = CmsSign(id, content);
    const Bytes attributed = CmsSign(id, content, {.md = EVP_sha256(), .signedAttributes = true});
    Bytes flipped = SignatureItems(plain).at(0);
    flipped[flipped.size() / 2] ^= 0x01;
    // The signed time, one digit changed: the attribute set no longer matches its signature.
    Bytes changedAttribute = attributed;
    // The last UTCTime of the message: the certificate's come before the signer's.
    for (std::size_t i = changedAttribute.size() - 3; i > 0; --i)
        if (changedAttribute[i] == 0x17 && changedAttribute[i + 1] == 0x0D) {
            // Two bytes of tag and length, then index 11 of the value, the last digit. Flipping
            // its lowest bit gives the neighbouring digit, '4' (0x34) becoming '5' (0x35), so the
            // time stays well formed.
            changedAttribute[i + 2 + 11] ^= 0x01;  // a digit of the seconds
            break;
        }
    // Without a match the blob would still be the genuine one, and its row below would expect a
    // valid signature to fail.
    ASSERT_NE(changedAttribute, attributed);
    const Bytes twinSigned = CmsSign(twin, content);
    // With signed attributes the signature covers the attributes and not the content directly. In
    // the digest mismatch row the signature itself is therefore still good, and the comparison of
    // the digest attribute with the content has to refuse it. In the changed attribute row the
    // digest still matches and the signature has to refuse it.
    struct Forgery {
        const char *name;
        Bytes blob;
        Bytes content;  // what the file's ranges hold
        DWORD lastError;  // 0: not checked
    } cases[] = {
        {"content byte changed", plain, changed, 0},
        {"signature bit flipped", ReplaceItem(plain, SignatureItems(plain).at(0), flipped), content, 0},
        {"signature of other content", CmsSign(id, changed), content, 0},
        {"another key's signature with the right certificate", ReplaceItem(twinSigned, twin.certDer(), id.certDer()),
         content, 0},
        {"certificate swapped for a twin with another key", ReplaceItem(plain, id.certDer(), twin.certDer()), content,
         0},
        {"message digest attribute does not match", attributed, changed, 0},
        {"signed attribute changed", changedAttribute, content, 0},
        {"no certificate", CmsSign(id, content, {.includeCertificates = false}), content, CRYPT_E_NOT_FOUND},
        {"no signer", CmsSign(id, content, {.noSigners = true}), content, CRYPT_E_UNEXPECTED_MSG_TYPE},
    };
    for (const Forgery &f : cases)
        for (VerifyExport e : kExports) {
            SCOPED_TRACE(std::string(f.name) + " " + NameOf(e));
            SignedFile file = FileFor(e, f.content, f.blob);
            EXPECT_EQ(Verify(e, file), KORVANE_NOT_VERIFIED);
            // On a failing result Verify frees no certificate after the call, so the code read
            // here is still the one the export left.
            if (f.lastError) {
                EXPECT_EQ(GetLastError(), f.lastError);
            }
        }
}

TEST_F(VerifyTest, TwoSignersTheVerdictFollowsTheFirst) {
    const Identity &one = SharedIdentity();
    const Identity &other = IdentityOf(KeyType::EcP256);
    const Bytes content = PatternBytes(500);
    const Bytes both = CmsSign(one, content, {.moreSigners = {&other}});
    const std::vector<Bytes> signatures = SignatureItems(both);
    ASSERT_EQ(signatures.size(), 2u);
    // Changes one bit in the third byte from the end. In an ECDSA signature that falls inside the
    // second integer, so the DER still decodes and the failure is one of value, not of form.
    auto spoil = [&](std::size_t which) {
        Bytes bad = signatures[which];
        bad[bad.size() - 3] ^= 0x10;
        return ReplaceItem(both, signatures[which], bad);
    };
    // The signer set is sorted when encoded: the first is whichever encodes
    // first, here told apart by the length of its signature.
    const std::string firstSubject = signatures[0].size() > 200 ? "Korvane Test Signer" : "Korvane P-256 Signer";
    std::string subject;
    EXPECT_EQ(Verify(VerifyExport::All, FileFor(VerifyExport::All, content, both), &subject), 0);
    EXPECT_EQ(subject, firstSubject);
    // A bad second signature changes neither the verdict nor the signer handed out.
    EXPECT_EQ(Verify(VerifyExport::All, FileFor(VerifyExport::All, content, spoil(1)), &subject), 0);
    EXPECT_EQ(subject, firstSubject);
    EXPECT_EQ(Verify(VerifyExport::All, FileFor(VerifyExport::All, content, spoil(0))), KORVANE_NOT_VERIFIED);
}

TEST_F(VerifyTest, BoundsAFewBytesOffAreCorrectedTracedReadAndFed) {
    const Bytes content = PatternBytes(1500);
    const SignedFile file = FileFor(VerifyExport::All, content, CmsSign(SharedIdentity(), content));
    VerifyArgs args = ArgsFor(VerifyExport::All, file);
    const Bounds right = file.bounds;
    // EmbedSignature puts the '<' at offset range1Length and the '>' just before range2Start. The
    // first range given here ends 4 bytes past the '<' and the second starts 2 before the '>', so
    // both have to be moved back to the brackets.
    args.bounds = {7, right.range1Length + 4, right.range2Start - 3, right.range2Length};
    DebugCapture debug;
    EXPECT_EQ(CallVerify(VerifyExport::All, args), 0);
    char src[512], format[512];
    // The first trace shows the bounds as given and the second as corrected, with range1Start 7
    // unchanged in both and the chunk size last.
    std::snprintf(src, sizeof src, "VerifySignMessage_ALL src %s 7 %d %d %d 512", args.path.c_str(),
                  right.range1Length + 4, right.range2Start - 3, right.range2Length);
    std::snprintf(format, sizeof format, "VerifySignMessage_ALL format %s 7 %d %d %d 512", args.path.c_str(),
                  right.range1Length, right.range2Start, right.range2Length);
    EXPECT_EQ(debug.Lines(), (std::vector<std::string>{src, format}));

    // range1Start plays no part; a missing file still gets the first trace.
    args.bounds.range1Start = 0;
    EXPECT_EQ(CallVerify(VerifyExport::All, args), 0);
    args.path = dir_.File("missing");
    // A second capture with a file of its own, so the lines of the earlier calls are not counted.
    // It is destroyed before the first one, which lets each restore the environment it found.
    DebugCapture missing;
    EXPECT_EQ(CallVerify(VerifyExport::All, args), 1);
    ASSERT_EQ(missing.Lines().size(), 1u);
    EXPECT_EQ(missing.Lines()[0].rfind("VerifySignMessage_ALL src ", 0), 0u);
}

struct PlanCase {
    VerifyExport e;
    std::int32_t first, second;  // _ALL: range lengths; _D and _Hash: contentLength in `first`
    std::int32_t available;      // bytes the file holds after the window (_ALL), -1: all
    std::vector<std::pair<std::uint64_t, bool>> updates;  // after the blob's
};

TEST_F(VerifyTest, ContentIsFedByThePlanWithTheFinalFlagOnTheLastPieceOnly) {
    // Each range of _ALL is cut on its own: 1000 and 500 give 512, 488 and then 500 with the final
    // flag. An empty second range leaves no piece to carry the flag, as in 700/0. With 1536 bytes
    // announced but 936 in the file, the three planned pieces hold 512, 424 and 0 bytes, the last
    // one empty yet final. _D cuts its one length the same way and feeds nothing for 0, while
    // _Hash passes everything in one update, even 0 bytes.
    const PlanCase cases[] = {
        {VerifyExport::All, 1000, 500, -1, {{512, false}, {488, false}, {500, true}}},
        {VerifyExport::All, 1024, 1024, -1, {{512, false}, {512, false}, {512, false}, {512, true}}},
        {VerifyExport::All, 300, 1536, -1, {{300, false}, {512, false}, {512, false}, {512, true}}},
        {VerifyExport::All, 0, 300, -1, {{300, true}}},
        {VerifyExport::All, 700, 0, -1, {{512, false}, {188, false}}},
        {VerifyExport::All, 100, 1536, 936, {{100, false}, {512, false}, {424, false}, {0, true}}},
        {VerifyExport::D, 1536, 0, -1, {{512, false}, {512, false}, {512, true}}},
        {VerifyExport::D, 1500, 0, -1, {{512, false}, {512, false}, {476, true}}},
        {VerifyExport::D, 300, 0, -1, {{300, true}}},
        {VerifyExport::D, 0, 0, -1, {}},
        {VerifyExport::Hash, 777, 0, -1, {{777, true}}},
        {VerifyExport::Hash, 0, 0, -1, {{0, true}}},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.e)) + " " + std::to_string(c.first) + "/" + std::to_string(c.second));
        const Bytes first = PatternBytes(static_cast<std::size_t>(c.first));
        const Bytes second(static_cast<std::size_t>(c.available < 0 ? c.second : c.available), 0x5A);
        Bytes content = first;
        content.insert(content.end(), second.begin(), second.end());
        // The signature covers the bytes the file really holds. In the short row that is 100 + 936
        // and not the announced 100 + 1536, which is why it still verifies.
        const Bytes blob = CmsSign(SharedIdentity(), content);
        SignedFile file = c.e == VerifyExport::All ? EmbedSignature(first, blob, second) : FileFor(c.e, content, blob);
        VerifyArgs args = ArgsFor(c.e, file);
        // For _ALL this differs from what EmbedSignature recorded only in the row with 936 bytes
        // available.
        args.bounds.range2Length = c.second;
        Record();
        // Every plan above verifies: the file holds the whole signed content,
        // and the verdict does not wait for a final flag.
        EXPECT_EQ(CallVerify(c.e, args), 0);
        seam::SetRecorder({});
        std::vector<std::pair<std::uint64_t, bool>> updates;
        for (const auto &event : events_)
            if (event.op == "CryptMsgUpdate") updates.emplace_back(event.a, event.b != 0);
        ASSERT_FALSE(updates.empty());
        // The message comes first, in one final update of exactly the blob's size: the padding
        // EmbedSignature adds by default, 16 '0' characters or 8 zero bytes, is not fed with it.
        EXPECT_EQ(updates.front(), std::make_pair(std::uint64_t{blob.size()}, true));
        updates.erase(updates.begin());
        EXPECT_EQ(updates, c.updates);
    }
}

// Values outside the plan's limits: 404 with a text, the message released
// first, nothing divided by zero, nothing read.
TEST_F(VerifyTest, PlansThatCannotBeMadeAreRefusedWithATextAfterTheMessage) {
    const Bytes content = PatternBytes(600);
    // chunkSize is 64 bits wide so that a row can hold 2147483648, one past the largest signed
    // 32-bit value.
    struct Case {
        VerifyExport e;
        std::int64_t chunkSize;
        std::int32_t range2Length;
        const char *text;
    } cases[] = {
        {VerifyExport::All, 0, 400, "chunkSize must be between 1 and 2147483647."},
        {VerifyExport::All, -1, 400, "chunkSize must be between 1 and 2147483647."},
        {VerifyExport::All, std::int64_t{1} << 31, 400, "chunkSize must be between 1 and 2147483647."},
        {VerifyExport::All, 512, -5, "range2Length must not be negative."},
        {VerifyExport::D, 0, 400, "chunkSize must be at least 1."},
        // Unsigned in _D: a chunk buffer the allocator cannot serve.
        {VerifyExport::D, std::int64_t{1} << 31, 400, "Out of memory: the requested block cannot be allocated."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.e)) + " " + std::to_string(c.chunkSize));
        const SignedFile file = FileFor(c.e, content, CmsSign(SharedIdentity(), content));
        VerifyArgs args = ArgsFor(c.e, file);
        args.chunkSize = c.chunkSize;
        args.bounds.range2Length = c.range2Length;
        char errorText[1024] = "";
        args.errorText = errorText;
        // Verify is not used here because it would build fresh arguments, without the row's limits
        // or the text buffer.
        PCCERT_CONTEXT cell = kUntouched;
        args.signerOut = &cell;
        Record();
        EXPECT_EQ(CallVerify(c.e, args), KORVANE_PLATFORM_EXCEPTION);
        seam::SetRecorder({});
        EXPECT_STREQ(errorText, c.text);
        EXPECT_EQ(cell, kUntouched);
        EXPECT_EQ(Names({"CryptMsgClose", "CFile::Abort", "CFile::~CFile"}),
                  (std::vector<std::string>{"CryptMsgClose", "CFile::Abort", "CFile::~CFile"}));
        // An absolute zero, unlike the baseline in Verify, so nothing counted may be alive here at
        // all.
        EXPECT_EQ(seam::LiveTotal(), 0) << seam::LiveSummary();
    }
}

}  // namespace
}  // namespace korvane::test
