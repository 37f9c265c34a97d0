// The PDF layer on documents made by the test script and by qpdf: revisions
// found from the cross-reference chain, signature fields, the update's
// layout, and what later revisions change.
#include <gtest/gtest.h>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "file_range_source.h"
#include "inflate_budget.h"
#include "page_scan.h"
#include "pdf_tokens.h"
#include "pdf_document.h"
#include "revision_roles.h"
#include "sign_pdf.h"
#include "signature_update.h"
#include "signed_output.h"
#include "support/test_files.h"

namespace korvane::pdf {
namespace {

using test::TempDir;

// ASSERT_EQ needs a void function, and a failure here returns only from Shell: the calling test is
// marked failed but goes on with its next line, usually to find a file missing there.
void Shell(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The script takes the kind, then the input document if the kind builds on one, then the output.
// Make(dir, "add-content", "later.pdf", signedFile) runs "add-content <signedFile>
// <dir>/later.pdf", while an empty `from` drops its argument altogether, so the output moves up
// one place. The returned path is the output's, whether or not the script succeeded.
std::string Make(const TempDir &dir, const std::string &kind, const std::string &name, const std::string &from = "") {
    const std::string out = dir.File(name);
    Shell("python3 " KORVANE_SOURCE_DIR "/tests/pdf/make_documents.py " + kind + (from.empty() ? "" : " " + from) +
        " " + out);
    return out;
}

// Signs `in` into `out` with stand-in digits: the layout is what is tested.
PreparedUpdate SignWithDigits(const std::string &in, const std::string &out, const std::string &field = "") {
    // The document is opened from `in`, and the output below is built from the same path plus the
    // update's layout, so `in` must stay as it is until Finish has run.
    Document document(in);
    // The last value is the room for the signature in bytes. Each byte takes two hex digits, so
    // 1500 bytes give the 3000 digits a test below expects. The date is fixed, not taken from the
    // clock.
    SignatureRequest request{field, "a reason", "", "", "", "D:20261223120000Z", 1500};
    PreparedUpdate update = PrepareSignature(document, request);
    SignedOutput output(in, out, update);
    // Eight digits fill only the start of the 3000-digit window. They are no real signature, so
    // tests built on this helper can check layout, ranges and revisions but not whether a
    // signature verifies.
    output.Finish("3082ABCD");
    return update;
}

// A document kind as a test name: "add-content" as "add_content".
std::string TestName(std::string kind) {
    // GoogleTest accepts only letters, digits and underscores in the name of a parameterized test,
    // so the dashes of the script's kinds cannot stay.
    for (char &c : kind) c = c == '-' ? '_' : c;
    return kind;
}

// `name` does double duty: it becomes the test's name and it selects, in the test body, the steps
// that build the file. `xrefStream` describes the newest revision only, not the ones before it.
struct RevisionCase {
    const char *name;
    std::size_t revisions;
    bool xrefStream;
};

class RevisionsTest : public ::testing::TestWithParam<RevisionCase> {};

// The steps build on each other through `file`, so their order matters: the file is first
// rewritten by qpdf, then signed, then signed again. "signed-streams" takes part in two of them
// and signs the file with object streams, not the plain one.
TEST_P(RevisionsTest, FollowsTheCrossReferenceChain) {
    TempDir dir;
    const std::string plain = Make(dir, "plain", "plain.pdf");
    const std::string name = GetParam().name;
    std::string file = plain;
    // Objects packed into object streams can be located only through a cross-reference stream, so
    // this qpdf option also decides the form of the file's cross-reference section.
    if (name == "streams" || name == "signed-streams") {
        file = dir.File("streams.pdf");
        Shell("qpdf --object-streams=generate " + plain + " " + file);
    }
    // A linearized file holds two cross-reference sections linked by /Prev although it was written
    // in one go. The case expects one revision, so counting the links of the chain would not be
    // enough.
    if (name == "linearized") {
        file = dir.File("linearized.pdf");
        Shell("qpdf --linearize " + plain + " " + file);
    }
    // rfind with position 0 is a prefix test: it matches "signed" and "signed-streams".
    // "countersigned" holds the word further in, where this does not look, and so has to be named
    // on its own.
    if (name.rfind("signed", 0) == 0 || name == "countersigned") {
        SignWithDigits(file, dir.File("signed.pdf"));
        file = dir.File("signed.pdf");
    }
    // The second signature goes on top of the first: one revision for the plain file and one for
    // each signature make the three that the case expects.
    if (name == "countersigned") {
        SignWithDigits(file, dir.File("twice.pdf"));
        file = dir.File("twice.pdf");
    }

    Document document(file);
    const std::vector<Revision> &revisions = document.revisions();
    ASSERT_EQ(revisions.size(), GetParam().revisions);
    // The newest revision must reach the last byte of the file, so no trailing bytes are left
    // outside every revision.
    EXPECT_EQ(revisions.back().end, document.size());
    EXPECT_EQ(revisions.back().xrefStream, GetParam().xrefStream);
    // Updates are appended, so each later cross-reference section must start beyond the end of the
    // revision before it. With a single revision the loop has no pair to compare and does not run.
    for (std::size_t i = 1; i < revisions.size(); ++i) EXPECT_LT(revisions[i - 1].end, revisions[i].xrefOffset);
}

// The two signed cases also show that an update keeps the form of the file it extends: a classic
// table is followed by a classic table, and a cross-reference stream by another stream.
INSTANTIATE_TEST_SUITE_P(Documents, RevisionsTest,
                         ::testing::Values(RevisionCase{"classic", 1, false}, RevisionCase{"streams", 1, true},
                                           RevisionCase{"linearized", 1, false}, RevisionCase{"signed", 2, false},
                                           RevisionCase{"signed-streams", 2, true},
                                           RevisionCase{"countersigned", 3, false}),
                         [](const auto &param) { return TestName(param.param.name); });

// The original is opened before signing and the result after it, and the two trailers are
// compared. Whatever the update must carry over or link to is thus taken from the input file and
// not from the update's own account of itself.
TEST(SignatureUpdate, NumbersNewObjectsFromTheTrailerSizeAndChainsToThePreviousSection) {
    TempDir dir;
    const std::string in = Make(dir, "plain", "plain.pdf");
    Document before(in);
    // /Size is one more than the highest object number in use, so it is the first number that is
    // free. An object added under a lower number would replace an existing one for every reader of
    // the new revision.
    const long long size = before.qpdf().getTrailer().getKey("/Size").getIntValue();
    const std::int64_t lastXref = before.revisions().back().xrefOffset;
    const std::string out = dir.File("signed.pdf");
    const PreparedUpdate update = SignWithDigits(in, out);

    Document after(out);
    QPDFObjectHandle trailer = after.qpdf().getTrailer();
    // /Prev must hold the offset of the section that was newest before signing. With any other
    // value a reader would lose the older objects, since the update's own section lists only what
    // it adds or replaces.
    EXPECT_EQ(trailer.getKey("/Prev").getIntValue(), lastXref);
    EXPECT_EQ(trailer.getKey("/Root").getObjGen(), before.qpdf().getRoot().getObjGen());
    // The first part of /ID names the document across all its revisions and must be carried over
    // unchanged. The second part may differ with each update, so it is not compared.
    EXPECT_EQ(trailer.getKey("/ID").getArrayItem(0).unparse(), before.qpdf().getTrailer().getKey("/ID").getArrayItem(0).unparse());
    const std::vector<SignatureField> fields = after.SignatureFields();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Signature1");
    // The new field's number must come from the free range that starts at the old /Size.
    EXPECT_GE(fields[0].field.getObj(), size);
    EXPECT_TRUE(fields[0].isSigned);
    EXPECT_TRUE(fields[0].windowMatches);
    // Revisions count from 1: the plain document is the first and the signature's update the
    // second.
    EXPECT_EQ(fields[0].revision, 2u);
    EXPECT_EQ(fields[0].reason, "a reason");
    // The signed range ends at the file's last byte, so the signature covers everything but its
    // own window. Any later update would make the file longer than this end.
    EXPECT_EQ(fields[0].byteRange.SignedEnd(), after.size());
    EXPECT_EQ(fields[0].byteRange.range1Length, update.byteRange.range1Length);
    EXPECT_EQ(update.windowDigits, 3000u);
    QPDFObjectHandle form = after.qpdf().getRoot().getKey("/AcroForm");
    // The two lowest bits are both set, 1 + 2: the PDF format uses the first to say that
    // signatures exist and the second to say that the file may only be appended to.
    EXPECT_EQ(form.getKey("/SigFlags").getIntValue(), 3);
    QPDFObjectHandle page = after.qpdf().getAllPages()[0];
    QPDFObjectHandle widget = page.getKey("/Annots").getArrayItem(0);
    // Field and widget are one merged object, reached here from the page's annotation list and by
    // SignatureFields as a field. Two objects would have different numbers and fail this line.
    EXPECT_EQ(widget.getObjGen(), fields[0].field);
    // An empty rectangle keeps the widget on the page without drawing anything, as the request
    // asks for no visible signature.
    EXPECT_EQ(widget.getKey("/Rect").unparse(), "[ 0 0 0 0 ]");
}

// The first signing names no field, so the document's unsigned field is taken and `newField` stays
// false. The total must remain one: a second field would mean that the pending one was left empty
// beside it.
TEST(SignatureUpdate, SignsAPendingFieldInPlaceAndRefusesASignedName) {
    TempDir dir;
    const std::string pending = Make(dir, "pending", "pending.pdf");
    const std::string out = dir.File("signed.pdf");
    const PreparedUpdate update = SignWithDigits(pending, out);
    EXPECT_FALSE(update.newField);
    EXPECT_EQ(update.fieldName, "Approval");
    Document signedDocument(out);
    EXPECT_EQ(signedDocument.SignatureFields().size(), 1u);
    // A try block stands in for EXPECT_THROW because the message is checked too; a PdfError for
    // some other reason must not pass. FAIL records the failure and returns, so it does not end up
    // in the handler.
    try {
        SignWithDigits(out, dir.File("again.pdf"), "Approval");
        FAIL() << "a signed field was signed again";
    } catch (const PdfError &e) {
        EXPECT_NE(std::string(e.what()).find("already signed"), std::string::npos);
    }
    // With the only field signed, a request that names none gets a new field. It is called
    // "Signature1" although the document already has one signature, so the number is not a count
    // of the fields there are.
    EXPECT_EQ(SignWithDigits(out, dir.File("second.pdf")).fieldName, "Signature1");
}

TEST(SignatureUpdate, WindowTooSmallLeavesNothingBehind) {
    TempDir dir;
    const std::string in = Make(dir, "plain", "plain.pdf");
    Document document(in);
    // A window of 4 bytes has 8 digits, and the 9 digits given to Finish below are one too many,
    // the smallest excess there is.
    const PreparedUpdate update = PrepareSignature(document, {"", "", "", "", "", "D:20261223120000Z", 4});
    {
        // The inner block ends the output's life before the folder is listed, so whatever its
        // destructor removes is gone by then. Without the block a temporary file could still be
        // there and the check would fail.
        SignedOutput output(in, dir.File("out.pdf"), update);
        EXPECT_THROW(output.Finish(std::string(9, 'A')), PdfError);
    }
    // ls -A also lists names that start with a dot, so a hidden temporary file counts as something
    // left behind. grep takes out the input document, and any other name makes the string
    // non-empty and the command fail.
    Shell("test -z \"$(ls -A " + dir.path() + " | grep -v plain.pdf)\"");
}

// Keeps what it was shown and signs with fixed bytes.
class RecordingSigner final : public Signer {
public:
    // SignPdf sizes the window by this number: 40 bytes are 80 hex digits. Sign returns far fewer,
    // which leaves padding for the test to see.
    std::size_t Room() const override { return 40; }
    const char *SubFilter() const override { return "/ETSI.CAdES.detached"; }
    // The returned function holds `this`, so the signer must outlive the signing that calls it.
    // The bytes may arrive in pieces of any size; appending them gives the whole in order.
    SignedOutput::SignedBytes Start() override {
        started = true;
        return [this](const char *data, std::size_t size) { seen.append(data, size); };
    }
    // The signed bytes are read a second time, from the file the output names. They must therefore
    // be completely on disk when Sign is called, not still in a buffer. The test compares this
    // copy with the one that was streamed.
    std::vector<unsigned char> Sign(const SignedOutput &output, std::size_t room) override {
        std::ifstream in(output.signedBytesPath(), std::ios::binary);
        onDisk.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EXPECT_EQ(room, Room());
        // Three bytes, written into the window as the digits 3082AB; being fewer than the room,
        // they are a permitted result.
        return {0x30, 0x82, 0xAB};
    }
    bool started = false;
    std::string seen, onDisk;
};

TEST(SignPdf, SignsTheBytesOutsideTheWindowAndFillsIt) {
    TempDir dir;
    const std::string in = Make(dir, "plain", "plain.pdf"), out = dir.File("out.pdf");
    Document document(in);
    RecordingSigner signer;
    // The request gives six values and leaves out the window's size and the sub-filter. SignPdf
    // takes both from the signer, and the returned request shows what was used in the end.
    const SignedPdf signedPdf = SignPdf(document, out, {"", "", "", "", "", "D:20261223120000Z"}, signer);
    EXPECT_EQ(signedPdf.request.windowBytes, signer.Room());
    EXPECT_EQ(signedPdf.request.subFilter, "/ETSI.CAdES.detached");
    EXPECT_EQ(signedPdf.signatureBytes, 3u);
    std::ifstream file(out, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const ByteRange &r = signedPdf.update.byteRange;
    // The expected bytes are cut from the finished file: all before the window, then all from its
    // end to the end of the file. Comparing them with what the signer saw shows that filling the
    // window changed nothing outside it.
    const std::string outside = written.substr(0, static_cast<std::size_t>(r.range1Length)) +
                                written.substr(static_cast<std::size_t>(r.range2Start));
    EXPECT_EQ(signer.seen, outside);
    EXPECT_EQ(signer.onDisk, outside);
    // The window starts with its opening bracket, so the brackets are outside the signed bytes as
    // well. Eight characters cover the bracket, the six digits of the signature and the first zero
    // of the padding.
    EXPECT_EQ(written.substr(static_cast<std::size_t>(r.range1Length), 8), "<3082AB0");
    EXPECT_NE(written.find("/SubFilter /ETSI.CAdES.detached"), std::string::npos);
}

TEST(SignPdf, AStepThatThrowsLeavesNothingWrittenAndTheSignerUnstarted) {
    TempDir dir;
    const std::string in = Make(dir, "plain", "plain.pdf");
    Document document(in);
    RecordingSigner signer;
    SigningSteps steps;
    // `laidOut` runs once the layout is known and before the signer starts. A caller can therefore
    // refuse by throwing, and the signer, which might be a card or ask for a PIN, has not been
    // touched.
    steps.laidOut = [](const PreparedUpdate &) { throw std::runtime_error("refused"); };
    EXPECT_THROW(SignPdf(document, dir.File("out.pdf"), {}, signer, steps), std::runtime_error);
    EXPECT_FALSE(signer.started);
    Shell("test -z \"$(ls -A " + dir.path() + " | grep -v plain.pdf)\"");
}

TEST(PdfDate, LocalTimeWithItsOffset) {
    setenv("TZ", "Europe/Berlin", 1);
    // The C library takes up a changed TZ only when told to, so each setenv needs its tzset before
    // a date is made.
    tzset();
    // 1766491200 is noon UTC on 23 December 2025. Berlin is one hour ahead in winter, which gives
    // 13:00 and the offset +01'00'; in UTC the same instant is written with a plain Z.
    EXPECT_EQ(PdfDate(1766491200), "D:20251223130000+01'00'");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(PdfDate(1766491200), "D:20251223120000Z");
}

TEST(PdfDate, ParsesWhatItWritesAndWhatOthersWrite) {
    EXPECT_EQ(ParsePdfDate("D:20251223130000+01'00'"), 1766491200);
    EXPECT_EQ(ParsePdfDate("D:20251223120000Z"), 1766491200);
    // The offset is subtracted from the local time: 07:30 minus -04:30 is 12:00 UTC. The half hour
    // makes sure that the minutes of the offset are counted too, and with the sign of the hours.
    EXPECT_EQ(ParsePdfDate("D:20251223073000-04'30'"), 1766491200);
    // Parts left off at the end take their lowest value, so a bare year means 1 January at
    // midnight, and a missing zone is read as UTC.
    EXPECT_EQ(ParsePdfDate("D:2025"), ParsePdfDate("D:20250101000000Z"));
    // After the year and the month 12 only one digit is left for the day. Half a pair is refused,
    // not read as day 2.
    EXPECT_EQ(ParsePdfDate("D:2025122"), std::nullopt);
    EXPECT_EQ(ParsePdfDate("yesterday"), std::nullopt);
}

// `kind` is passed to the script and also names the test. `mentions` needs to be only a part of
// the joined descriptions, while `level` must match exactly.
struct ChangeCase {
    const char *kind;
    const char *mentions;
    ModificationLevel level;
};

class LaterRevisionTest : public ::testing::TestWithParam<ChangeCase> {};

// The plain document is revision 1, the signature revision 2 and the script's update revision 3.
// Only the last lies after the signature, so exactly one entry is expected.
TEST_P(LaterRevisionTest, NamesWhatChanged) {
    TempDir dir;
    const std::string signedFile = dir.File("signed.pdf");
    SignWithDigits(Make(dir, "plain", "plain.pdf"), signedFile);
    const std::string later = Make(dir, GetParam().kind, "later.pdf", signedFile);
    Document document(later);
    const std::vector<SignatureField> fields = document.SignatureFields();
    ASSERT_EQ(fields.size(), 1u);
    ASSERT_TRUE(fields[0].windowMatches) << fields[0].problem;
    const LaterChanges changes = document.ChangesAfter(fields[0]);
    ASSERT_EQ(changes.revisions.size(), 1u);
    EXPECT_EQ(changes.revisions[0].revision, 3u);
    // revisions() is indexed from 0, so [1] is the signature's revision. The update's size is
    // everything from the end of that revision to the end of the file.
    EXPECT_EQ(changes.revisions[0].bytes, document.size() - document.revisions()[1].end);
    // All descriptions are joined into one string, so the order of the changes does not matter and
    // a failure prints the full list.
    std::string all;
    for (const ObjectChange &c : changes.revisions[0].changes) all += c.description + "; ";
    EXPECT_NE(all.find(GetParam().mentions), std::string::npos) << all;
    EXPECT_EQ(changes.level, GetParam().level) << all;
}

INSTANTIATE_TEST_SUITE_P(Updates, LaterRevisionTest,
                         ::testing::Values(ChangeCase{"add-content", "content of page 1 added", ModificationLevel::kOther},
                                           ChangeCase{"add-annotation", "annotation /Text on page 1 added",
                                                      ModificationLevel::kAnnotations}),
                         [](const auto &param) { return TestName(param.param.kind); });

// A classic one-section document of the objects given (numbered from 1).
std::string ClassicDocument(const std::vector<std::string> &objects) {
    // Each offset is noted just before its object is appended; the first is 9, the length of the
    // header line. The objects are written as given, without any check, so a case can hand over
    // text that is malformed on purpose.
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Object 0 is the head of the free list and has an entry of its own. That is why the table and
    // /Size both count one more than the objects passed in.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // An entry is exactly 20 bytes, such as "0000000009 00000 n " and a line feed; the buffer
        // has room for that and the terminating zero.
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    // /Root is fixed to object 1, so the first text passed in must be the catalog.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Signature widgets that /Fields does not list are found on the pages
// however the pages and annotations are laid out, and the pages come in
// document order.
struct PageScanCase {
    const char *name;
    std::vector<std::string> objects;  // 1: catalog, 2: page tree; the rest
    std::vector<std::string> fields;   // the signature fields found, in order
    std::vector<int> pages;            // the page objects, in order
    bool readFromBytes = true;         // whether the scan is read from the bytes
};

class PageScanTest : public ::testing::TestWithParam<PageScanCase> {};

TEST_P(PageScanTest, FindsUnlistedWidgetsAndThePages) {
    TempDir dir;
    const std::string path = dir.Write("scan.pdf", ClassicDocument(GetParam().objects));
    Document document(path);
    std::vector<std::string> names;
    for (const SignatureField &field : document.SignatureFields()) names.push_back(field.name);
    EXPECT_EQ(names, GetParam().fields);
    std::vector<int> pages;
    // A page written directly inside its parent has no number of its own and comes out as 0, which
    // the last case below expects.
    for (QPDFObjectHandle page : document.Pages()) pages.push_back(page.getObjectID());
    EXPECT_EQ(pages, GetParam().pages);
    // Both readers give the same scan, when the bytes are read.
    const std::optional<PageScan> bytes = ScanPagesFromBytes(path, document.size(), document.headerOffset(),
                                                             document.qpdf().getXRefTable(),
                                                             document.qpdf().getRoot().getObjGen());
    // When the byte reader declines, `fields` and `pages` above still hold, as they come from the
    // Document. Only the comparison of the two scans is left out, having nothing to compare.
    ASSERT_EQ(bytes.has_value(), GetParam().readFromBytes);
    if (bytes) {
        EXPECT_EQ(*bytes, ScanPagesOpened(path, document.size()));
    }
}

// The empty /Fields matters: a signature field can then be found only through a page's
// annotations, so each name a case expects proves that the page scan reached it.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>";
const std::string kWidget = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Loose) /Rect [0 0 0 0] >>";
const std::string kNote = "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>";

// Object numbers follow from the position in the list: in the first case 3 and 4 are the pages, 5
// the note and 6 the widget. The note must not show up as a field, and a widget reached from two
// pages is named once. Expected fields and pages are compared in order, so a scan that finds the
// right ones in another order fails too.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PageScanTest,
    ::testing::Values(
        PageScanCase{"widget_on_the_second_page",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>", "<< /Type /Page /Parent 2 0 R /Annots [6 0 R 5 0 R] >>",
                      kNote, kWidget},
                     {"Loose"},
                     {3, 4}},
        PageScanCase{"one_widget_on_two_pages",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>", "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>",
                      kWidget},
                     {"Loose"},
                     {3, 4}},
        PageScanCase{"widget_written_inside_the_annotation_list",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [" + kWidget + "] >>"},
                     {"Loose"},
                     {3}},
        PageScanCase{"shared_annotation_list",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>", "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>",
                      "[6 0 R]", kWidget},
                     {"Loose"},
                     {3, 4}},
        // An annotation that is also a page later in the tree: read as both.
        PageScanCase{"annotation_that_is_also_a_page",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>",
                      "<< /Type /Page /Subtype /Widget /FT /Sig /T (Both) /Annots [5 0 R] >>", kWidget},
                     {"Both", "Loose"},
                     {3, 4}},
        // Written to mislead a reader that reads less than libqpdf: a
        // widget whose /Parent is its page (let go by then), a list that
        // lists itself, a page met twice, names through references, a
        // /Parent that names no object.
        PageScanCase{"parent_is_the_page_let_go",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>", "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] >>",
                      kNote, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Odd) /Rect [0 0 0 0] /Parent 3 0 R >>"},
                     {"Odd"},
                     {3, 4}},
        PageScanCase{"list_that_lists_itself",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /Annots 4 0 R >>",
                      "[4 0 R 5 0 R]", kWidget},
                     {},  // the list is let go at its first item, which is itself
                     {3}},
        PageScanCase{"page_met_twice",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>", kWidget},
                     {"Loose"},
                     {3}},  // the scan stops; the tree's own walk counts a page once
        PageScanCase{"names_through_references",
                     {kCatalog, "<< /Type /Pages /Kids 6 0 R /Count 1 >>", "<< /Type 7 0 R /Parent 2 0 R /Annots 8 0 R >>",
                      "<< /Type /Annot /Subtype /Widget /FT 9 0 R /T (Named) /Rect [0 0 0 0] /Parent 10 0 R >>", kNote,
                      "[3 0 R]", "/Page", "[5 0 R 4 0 R]", "/Sig"},
                     {"Named"},
                     {3}},
        // An integer libqpdf cannot hold makes it read the page as null;
        // the bytes are not read.
        PageScanCase{"integer_libqpdf_cannot_hold",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] /Rotate 99999999999999999999 >>", kWidget},
                     {},
                     {},
                     false},
        // A /Kids array that several nodes name is walked once, in a tree
        // or in a loop back to itself.
        PageScanCase{"kids_array_shared_by_two_nodes",
                     {kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", "<< /Type /Pages /Kids 5 0 R >>",
                      "<< /Type /Pages /Kids 5 0 R >>", "[6 0 R]", "<< /Type /Page /Annots [7 0 R] >>", kWidget},
                     {"Loose"},
                     {6}},
        PageScanCase{"kids_array_every_node_names",
                     {kCatalog, "<< /Type /Pages /Kids 3 0 R /Count 1 >>", "[4 0 R 5 0 R 6 0 R]",
                      "<< /Type /Pages /Kids 3 0 R >>", "<< /Type /Page /Annots [7 0 R] >>",
                      "<< /Type /Pages /Kids 3 0 R >>", kWidget},
                     {"Loose"},
                     {5}},
        PageScanCase{"page_written_inside_its_parent",
                     {kCatalog, "<< /Type /Pages /Kids [<< /Type /Page /Annots [3 0 R] >>] /Count 1 >>", kWidget},
                     {"Loose"},
                     {0}}),
    [](const auto &test) { return std::string(test.param.name); });

// Objects added over several revisions (annotations, a content stream) are
// named by the part each plays in its revision's own document, read afresh.
TEST(LaterRevisions, AddedObjectsAreNamedAsTheirRevisionsOwnDocumentHasThem) {
    TempDir dir;
    std::string file = dir.File("signed.pdf");
    SignWithDigits(Make(dir, "plain", "plain.pdf"), file);
    int step = 0;
    // Each round starts from the file the last one made, so the updates pile up behind the
    // signature as revisions 3 to 7. Kinds repeat on purpose: equal descriptions must still be
    // tied to the right object in the right revision.
    for (const char *kind : {"add-annotation", "add-content", "add-annotation", "add-annotation", "add-content"})
        file = Make(dir, kind, "later" + std::to_string(++step) + ".pdf", file);
    Document document(file);
    const std::vector<SignatureField> fields = document.SignatureFields();
    ASSERT_EQ(fields.size(), 1u);
    const LaterChanges changes = document.ChangesAfter(fields[0]);
    ASSERT_EQ(changes.revisions.size(), 5u);
    std::size_t added = 0;
    for (const RevisionChanges &revision : changes.revisions) {
        // The file is cut at the revision's end and opened as it stood then; revision numbers
        // count from 1, hence the minus one. Roles read from the whole file could name an object
        // by a part it got only later.
        std::unique_ptr<QPDF> own = OpenPrefix(file, document.revisions()[revision.revision - 1].end);
        const RevisionRoles roles(*own);
        for (const ObjectChange &change : revision.changes) {
            // An update also alters objects that were there before. Those carry other descriptions
            // and are passed over; only additions are compared.
            if (change.description.find(" added") == std::string::npos) continue;
            const ObjectRole *role = roles.Find(change.object);
            ASSERT_NE(role, nullptr) << change.description;
            EXPECT_EQ(change.description, role->what + " added") << "revision " << revision.revision;
            ++added;
        }
    }
    // One added object for each of the five updates. Without this count the test would also pass
    // if no description contained " added" and the loop above compared nothing.
    EXPECT_EQ(added, 5u);
}

// A page whose "endobj" is missing: libqpdf then reads on for one, so the
// scan is not read from the bytes, and both ways find the same pages.
TEST(PageScan, ObjectWithoutEndobjIsNotReadFromTheBytes) {
    TempDir dir;
    std::string bytes = ClassicDocument({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>", kWidget});
    const std::size_t page = bytes.find("3 0 obj");
    const std::size_t end = bytes.find("endobj", page);
    // Six blanks take the place of six letters, so the offsets in the cross-reference table stay
    // right and the missing word is the only thing wrong with the file.
    bytes.replace(end, 6, "      ");  // nothing after it moves
    const std::string path = dir.Write("no-endobj.pdf", bytes);
    Document document(path);
    EXPECT_FALSE(ScanPagesFromBytes(path, document.size(), document.headerOffset(), document.qpdf().getXRefTable(),
                                    document.qpdf().getRoot().getObjGen()));
    EXPECT_NO_THROW(document.SignatureFields());
}

// A document whose page tree has 40 nodes of one page each, each page with
// a note, widened past the size from which the walk runs in parts by a
// stream no page uses. Objects: 1 catalog, 2 root, node i at 3 + i, page i
// at 43 + i, its note at 83 + i, a widget at 123, the stream at 124, then
// `extra`.
constexpr int kParted = 40;
// These formulas must agree with the order in which the test below appends its objects. For i = 5
// they give node 8 and page 48, with the note at 88.
int PartedNode(int i) { return 3 + i; }
int PartedPage(int i) { return 3 + kParted + i; }
constexpr int kPartedWidget = 3 + 3 * kParted;

std::string Ref(int number) { return std::to_string(number) + " 0 R"; }

// Keys are object numbers. One up to 124 replaces an object of the usual document, a higher one
// adds an object after it. A case thus states only how it differs.
struct PartedCase {
    const char *name;
    std::map<int, std::string> objects;  // written in place of the usual ones, or after them
    bool readFromBytes = true;
};

class PartedScanTest : public ::testing::TestWithParam<PartedCase> {};

// However objects are shared between far parts of the tree, the walk in
// parts finds what the walk of libqpdf's opening finds, or leaves it to it.
TEST_P(PartedScanTest, FindsWhatTheOpenedWalkFinds) {
    // An object's number is its place in this list, so the order of the blocks below is fixed:
    // catalog, root, nodes, pages, notes, widget, stream. Moving one would shift every number the
    // cases refer to.
    std::vector<std::string> objects{kCatalog};
    std::string kids;
    for (int i = 0; i < kParted; ++i) kids += Ref(PartedNode(i)) + " ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kParted) + " >>");
    for (int i = 0; i < kParted; ++i)
        objects.push_back("<< /Type /Pages /Parent 2 0 R /Kids [" + Ref(PartedPage(i)) + "] /Count 1 >>");
    for (int i = 0; i < kParted; ++i)
        objects.push_back("<< /Type /Page /Parent " + Ref(PartedNode(i)) + " /Annots [" + Ref(83 + i) + "] >>");
    for (int i = 0; i < kParted; ++i) objects.push_back(kNote);
    objects.push_back(kWidget);
    // 9 << 20 is 9 MiB of blanks. The size is what makes the walk run in parts; with a much
    // smaller stream the test would still pass but would check only the undivided walk.
    const std::string padding(9 << 20, ' ');
    objects.push_back("<< /Length " + std::to_string(padding.size()) + " >>\nstream\n" + padding + "\nendstream");
    for (const auto &[number, text] : GetParam().objects) {
        // A number beyond the list lengthens it first and fills any gap with null objects, so the
        // numbering has no holes. Object 125 lengthens the list by one and lands at index 124.
        if (static_cast<std::size_t>(number) > objects.size()) objects.resize(static_cast<std::size_t>(number), "null");
        objects[static_cast<std::size_t>(number - 1)] = text;
    }
    TempDir dir;
    const std::string path = dir.Write("parted.pdf", ClassicDocument(objects));
    Document document(path);
    const std::optional<PageScan> bytes = ScanPagesFromBytes(path, document.size(), document.headerOffset(),
                                                             document.qpdf().getXRefTable(),
                                                             document.qpdf().getRoot().getObjGen());
    ASSERT_EQ(bytes.has_value(), GetParam().readFromBytes);
    if (bytes) {
        // No names or pages are spelled out for these cases: the scan through libqpdf's opening is
        // the measure, and the walk in parts must equal it in full.
        EXPECT_EQ(*bytes, ScanPagesOpened(path, document.size()));
    }
}

// Replaces the page's whole annotation list but keeps its parent. The usual note is lost unless
// the case names it again, as the first case does with object 88 for page 5.
std::string PartedPageWith(int i, const std::string &annots) {
    return "<< /Type /Page /Parent " + Ref(PartedNode(i)) + " /Annots [" + annots + "] >>";
}

// The cases tie together objects near both ends of the tree, such as pages 2 and 37, so that one
// object is met from different parts. What has been seen in one part then bears on what another
// may report. In the last case a page has the key /Type twice, and the byte reader is expected to
// leave the whole file to libqpdf.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PartedScanTest,
    ::testing::Values(
        PartedCase{"widget_in_one_part", {{PartedPage(5), PartedPageWith(5, Ref(88) + " " + Ref(kPartedWidget))}}},
        PartedCase{"widget_on_two_far_pages",
                   {{PartedPage(2), PartedPageWith(2, Ref(kPartedWidget))},
                    {PartedPage(37), PartedPageWith(37, Ref(kPartedWidget))}}},
        PartedCase{"page_under_two_far_nodes",
                   {{PartedNode(30), "<< /Type /Pages /Kids [" + Ref(PartedPage(3)) + "] >>"}}},
        PartedCase{"kids_array_two_far_nodes_share",
                   {{PartedNode(4), "<< /Type /Pages /Kids 125 0 R >>"},
                    {PartedNode(33), "<< /Type /Pages /Kids 125 0 R >>"},
                    {125, "[" + Ref(PartedPage(4)) + " " + Ref(kPartedWidget) + "]"}}},
        PartedCase{"far_page_lists_the_first_page", {{PartedPage(38), PartedPageWith(38, Ref(PartedPage(0)))}}},
        PartedCase{"first_page_is_a_widget_a_far_page_lists",
                   {{PartedPage(0), "<< /Type /Page /FT /Sig /T (Both) /Annots [" + Ref(kPartedWidget) + "] >>"},
                    {PartedPage(36), PartedPageWith(36, Ref(PartedPage(0)))}}},
        PartedCase{"far_node_names_the_root", {{PartedNode(20), "<< /Type /Pages /Kids [2 0 R] >>"}}},
        PartedCase{"page_met_again_in_the_next_node",
                   {{PartedNode(12), "<< /Type /Pages /Kids [" + Ref(PartedPage(12)) + " " + Ref(PartedPage(11)) + "] >>"}}},
        PartedCase{"widget_written_inside_a_far_list",
                   {{PartedPage(36), PartedPageWith(36, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (In) >>")}}},
        PartedCase{"far_page_libqpdf_reads_otherwise",
                   {{PartedPage(39), "<< /Type /Page /Type /Page /Annots [" + Ref(kPartedWidget) + "] >>"}},
                   false}),
    [](const auto &test) { return std::string(test.param.name); });

// Each token read from bytes in memory is the one libqpdf's tokenizer reads
// there, up to the first the reader leaves to libqpdf; cut anywhere, the
// bytes give the same tokens up to where more are needed.
struct TokensCase {
    // `refused` does not mean that the bytes are invalid: a name with a # escape and a comment are
    // both proper PDF. It means only that this reader hands them on instead of deciding.
    const char *bytes;
    bool refused;  // whether the reader meets a token it leaves to libqpdf
};

class ByteTokenizerTest : public ::testing::TestWithParam<TokensCase> {};

// The list ends with the token that stopped the reading, so it is not empty and its last kind
// tells why reading ended. `last` says whether the bytes are the end of the input; when false, a
// token that touches the end may still grow.
std::vector<ByteTokenizer::Token> AllTokens(std::string_view bytes, bool last) {
    ByteTokenizer tokenizer(bytes, last);
    std::vector<ByteTokenizer::Token> tokens;
    for (;;) {
        tokens.push_back(tokenizer.Next());
        const ByteTokenizer::Kind kind = tokens.back().kind;
        if (kind == ByteTokenizer::Kind::kEnd || kind == ByteTokenizer::Kind::kMore ||
            kind == ByteTokenizer::Kind::kUnsure)
            return tokens;
    }
}

TEST_P(ByteTokenizerTest, ReadsAsLibqpdfReads) {
    const std::string bytes = GetParam().bytes;
    const std::vector<ByteTokenizer::Token> tokens = AllTokens(bytes, true);
    EXPECT_EQ(tokens.back().kind == ByteTokenizer::Kind::kUnsure, GetParam().refused);
    auto source = std::make_shared<BufferInputSource>("tokens", bytes);
    QPDFTokenizer qpdf;
    // Without this, libqpdf's tokenizer would treat the end of the input as an error and give no
    // token to compare with kEnd.
    qpdf.allowEOF();
    using K = ByteTokenizer::Kind;
    // kMore is left out on purpose. It has no place in input marked as complete, and if it came
    // up, the lookup below would throw and fail the test.
    const std::map<K, QPDFTokenizer::token_type_e> types{
        {K::kInteger, QPDFTokenizer::tt_integer},       {K::kReal, QPDFTokenizer::tt_real},
        {K::kName, QPDFTokenizer::tt_name},             {K::kString, QPDFTokenizer::tt_string},
        {K::kBool, QPDFTokenizer::tt_bool},             {K::kNull, QPDFTokenizer::tt_null},
        {K::kWord, QPDFTokenizer::tt_word},             {K::kArrayOpen, QPDFTokenizer::tt_array_open},
        {K::kArrayClose, QPDFTokenizer::tt_array_close}, {K::kDictOpen, QPDFTokenizer::tt_dict_open},
        {K::kDictClose, QPDFTokenizer::tt_dict_close},   {K::kEnd, QPDFTokenizer::tt_eof}};
    for (const ByteTokenizer::Token &token : tokens) {
        // From the refused token on, the two readers are not held to agree, so the comparison
        // stops here.
        if (token.kind == K::kUnsure) break;
        const QPDFTokenizer::Token theirs = qpdf.readToken(source, "tokens", true);
        EXPECT_EQ(theirs.getType(), types.at(token.kind)) << std::string(token.text);
        if (token.kind != K::kEnd) {
            EXPECT_EQ(theirs.getRawValue(), std::string(token.text));
        }
    }
    // Every proper prefix is read as input that may go on. "12 0 obj" cut after one byte must ask
    // for more: giving out the integer 1 would not match the 12 of the full reading.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const std::vector<ByteTokenizer::Token> part = AllTokens(std::string_view(bytes).substr(0, cut), false);
        ASSERT_LE(part.size(), tokens.size()) << cut;
        // The last token of a piece only says why reading stopped, so it is left out here and
        // judged on its own below.
        for (std::size_t i = 0; i + 1 < part.size(); ++i) {
            EXPECT_EQ(part[i].kind, tokens[i].kind) << cut;
            EXPECT_EQ(part[i].text, tokens[i].text) << cut;
        }
        // If a piece ends for another reason than want of bytes, that reason must hold for the
        // full input at the same place. A cut must not cause a refusal that the whole would not.
        if (part.back().kind != ByteTokenizer::Kind::kMore) {
            EXPECT_EQ(part.back().kind, tokens[part.size() - 1].kind) << cut;
        }
    }
}

// The first four cases are read to the end and cover brackets without spaces, signs, bare decimal
// points, nested and escaped strings and the kinds of white space. Each of the others holds one
// thing the reader leaves alone; the tokens before it are still compared.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ByteTokenizerTest,
    ::testing::Values(TokensCase{"12 0 obj\n<< /Type /Page /Kids [3 0 R 4 0 R] >>\nendobj", false},
                      TokensCase{"[-1 +2 3.5 -.5 6. 007 true false null/Name(a(b)c\\)d)<41 4a>]>>", false},
                      TokensCase{"<</A<<>>/B[]>>endobj", false},
                      TokensCase{"\t\r\n\f[\r\n]", false},
                      TokensCase{"/A /B#20C", true},
                      TokensCase{"1 % a comment\n2", true},
                      TokensCase{"1.2.3", true},
                      TokensCase{"+", true},
                      TokensCase{"/", true},
                      TokensCase{"endobj\x80", true},
                      TokensCase{"1\v2", true},
                      TokensCase{"<41 4G>", true},
                      TokensCase{"(unended", true},
                      TokensCase{"{ }", true},
                      TokensCase{"a ) b", true},
                      TokensCase{"> ", true}));

// An integer's value as libqpdf reads it, where the tokenizer gives one: a
// number is plain without a sign and within its bound, and one whose digits
// pass 64 bits is left to libqpdf.
TEST(ByteTokenizer, GivesIntegersAsLibqpdfReadsThem) {
    struct Case {
        const char *text;
        bool fits;
        std::optional<std::int64_t> plain;  // within 0x7FFFFFFF
    };
    // The values sit on both sides of each bound. 2147483647 is the last plain one and 2147483648
    // fits but is no longer plain; 9223372036854775807 is the largest signed 64-bit number, and
    // one more no longer fits.
    for (const Case &c : {Case{"0", true, 0}, Case{"007", true, 7}, Case{"+5", true, std::nullopt},
                          Case{"-5", true, std::nullopt}, Case{"2147483647", true, 2147483647},
                          Case{"2147483648", true, std::nullopt}, Case{"9223372036854775807", true, std::nullopt},
                          Case{"-9223372036854775807", true, std::nullopt},
                          Case{"9223372036854775808", false, std::nullopt},
                          Case{"123456789012345678901234567890", false, std::nullopt}}) {
        const ByteTokenizer::Token token = ByteTokenizer(c.text, true).Next();
        ASSERT_EQ(token.kind, ByteTokenizer::Kind::kInteger) << c.text;
        EXPECT_EQ(token.Fits(), c.fits) << c.text;
        EXPECT_EQ(token.Plain(0x7FFFFFFF), c.plain) << c.text;
        // std::stoll throws for a number beyond 64 bits, so the value is compared only where it
        // fits.
        if (c.fits) {
            EXPECT_EQ(QPDFObjectHandle::parse(c.text).getIntValue(), std::stoll(c.text)) << c.text;
        }
    }
}

// Cross-reference entries as writers put them: the format's 20 bytes (with
// either end of line), 19 bytes with a lone end of line, extra spaces; the
// last table is written each way (nothing after it moves). The revisions are
// found alike, and an offset beyond the file among standard entries is
// refused.
TEST(Document, ReadsEntriesHoweverTheyAreSpaced) {
    TempDir dir;
    SignWithDigits(Make(dir, "plain", "plain.pdf"), dir.File("signed.pdf"));
    std::ifstream in(dir.File("signed.pdf"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t last = bytes.rfind("\nxref");  // not "startxref"
    ASSERT_NE(last, std::string::npos);
    // The line feed stays with the first part, so the table still begins at the offset that
    // startxref gives, whatever happens to its entries.
    const std::string before = bytes.substr(0, last + 1), table = bytes.substr(last + 1);
    const std::regex entry("(\\d{10}) (\\d{5}) ([nf])( \\r| \\n|\\r\\n)");
    // The four forms make entries of 20, 20, 19 and 22 bytes. The last two break the fixed width,
    // so an entry cannot be found by multiplying its number by 20.
    for (const char *format : {"$1 $2 $3\r\n", "$1 $2 $3 \n", "$1 $2 $3\n", "$1  $2 $3  \n"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.Write("spaced.pdf", before + std::regex_replace(table, entry, format));
        Document document(path);
        EXPECT_EQ(document.revisions().size(), 2u);
        EXPECT_EQ(document.revisions().back().end, document.size());
    }
    std::string beyond = table;
    const std::size_t kind = beyond.find(" n");
    ASSERT_NE(kind, std::string::npos);
    // `kind` is the blank before the n, and 16 characters lie between it and the start of the
    // entry: ten digits, a blank and five digits. Only the offset is overwritten, and the entry
    // keeps its standard width.
    beyond.replace(kind - 16, 10, "9999999999");
    EXPECT_THROW(Document{dir.Write("beyond.pdf", before + beyond)}, PdfError);
}

// Offsets come from the file (a stream's /Length): one past any a file can
// have is refused, not wrapped around.
TEST(FileRangeSource, RefusesASeekPastAnyOffset) {
    TempDir dir;
    FileRangeSource source(dir.Write("ten.bin", std::string("0123456789")), 10);
    source.seek(4, SEEK_SET);
    // Position 4 plus the largest offset overflows, as does the length 10 plus the same in the
    // next line. A wrapped sum would be negative or land somewhere inside the file.
    EXPECT_THROW(source.seek(std::numeric_limits<qpdf_offset_t>::max(), SEEK_CUR), std::runtime_error);
    EXPECT_THROW(source.seek(std::numeric_limits<qpdf_offset_t>::max(), SEEK_END), std::runtime_error);
    // Both refused seeks must leave the position where it was, at 4.
    EXPECT_EQ(source.tell(), 4);
    // Taken from the start, the same offset involves no sum that could overflow, so it is
    // accepted. Being past the end shows only on reading, as zero bytes and not as an error.
    source.seek(std::numeric_limits<qpdf_offset_t>::max(), SEEK_SET);
    char c = 0;
    EXPECT_EQ(source.read(&c, 1), 0u);
}

TEST(Document, RefusesWhatItCannotRead) {
    TempDir dir;
    const std::string text = dir.Write("text.pdf", std::string("not a pdf\n"));
    EXPECT_THROW(Document{text}, PdfError);
    EXPECT_THROW(Document{dir.File("missing.pdf")}, PdfError);
    const std::string plain = Make(dir, "plain", "plain.pdf");
    // The user password is empty, so libqpdf could open the file without being given one. The
    // refusal must come from Document's own check, which is why the message is looked at.
    Shell("qpdf --encrypt '' owner 256 -- " + plain + " " + dir.File("locked.pdf"));
    try {
        Document locked(dir.File("locked.pdf"));
        FAIL() << "an encrypted document was opened";
    } catch (const PdfError &e) {
        EXPECT_NE(std::string(e.what()).find("encrypted"), std::string::npos);
    }
}

// What streams by is counted the same in any pieces, and what lies in a
// string or a comment is no value.
TEST(ValueCounter, CountsValuesWhateverThePieces) {
    // Arrays and dictionaries count as a value along with what they hold: << /A 1 /B (x y z) >> is
    // the dictionary, two names, a number and a string, so 5. A reference counts as its three
    // words, and an empty hex string as one value.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"0 1 2", 3},
        {"[0 1.5 -2]", 4},
        {"<< /A 1 /B (x y z) >>", 5},
        {"(a (nested) \\) 1 2 3) 4", 2},
        {"<0102 03> <> 5", 3},
        {"% 1 2 3\n7", 1},
        {"12 0 R", 3},
        {"/Name/Other[/x]", 4},
    };
    for (const auto &[text, values] : cases) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        // Both ends are included, so a piece may be empty. The cuts also fall inside numbers,
        // names, strings and escapes, where the counter must remember its state and neither count
        // a value twice nor miss it.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            ValueCounter counter;
            std::uint64_t left = 100;
            // `left` is passed on from call to call and goes down by one for each value, so 100
            // minus what remains is the count over both pieces.
            EXPECT_TRUE(counter.Take(bytes, cut, left));
            EXPECT_TRUE(counter.Take(bytes + cut, text.size() - cut, left));
            EXPECT_EQ(100 - left, values) << text << " cut at " << cut;
        }
        ValueCounter counter;
        // A budget one short of the need must be refused, which places the limit exactly: the loop
        // above shows that enough is accepted.
        std::uint64_t left = values - 1;
        EXPECT_FALSE(counter.Take(bytes, text.size(), left)) << text;
    }
}

}  // namespace
}  // namespace korvane::pdf
