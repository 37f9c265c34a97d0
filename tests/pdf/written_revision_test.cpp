// A later revision whose table or cross-reference stream is read from its
// own bytes must be judged as the same revision written with a stream this
// reader leaves to libqpdf (one data byte more than its entries), which is
// opened as a document of its own: every change, its words and its level. Updates
// that are damaged or written to mislead (an entry that points at an older
// version, at another object, past the revision's end; a wrong /Length; a
// number reused with another generation) are judged the same, or refused
// the same.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_document.h"
#include "signature_update.h"
#include "signed_output.h"
#include "support/test_files.h"

namespace korvane::pdf {
namespace {

using test::TempDir;

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One object of an update: its number and generation, its text, and where
// its entry points: at the object itself, or at the first place the file
// holds `pointAt`, or past the update's end, into the next update (`past`).
struct Written {
    int number;  // 0: the next number, the one the trailer's /Size gives
    std::string text;
    int generation = 0;
    std::string pointAt;
    bool past = false;
};

enum class Section { kTable, kStream, kPaddedStream };

// Appends an update to `bytes`: the objects, then a table or a
// cross-reference stream (uncompressed, /W [1 4 2]) naming them; a padded
// stream's data ends with a byte no entry reads.
std::string Appended(const std::string &bytes, const std::vector<Written> &objects, Section section) {
    QPDF base;
    base.setSuppressWarnings(true);
    base.processMemoryFile("base", bytes.data(), bytes.size());
    const long long size = base.getTrailer().getKey("/Size").getIntValue();
    const std::string root = base.getTrailer().getKey("/Root").unparse();
    const std::size_t at = bytes.rfind("startxref");
    const long long prev = std::stoll(bytes.substr(at + 9));
    std::string out = bytes;
    if (out.back() != '\n') out += '\n';
    std::map<int, std::pair<long long, int>> entries;
    long long highest = size - 1;
    auto numberOf = [size](const Written &object) { return object.number == 0 ? static_cast<int>(size) : object.number; };
    for (const Written &object : objects) {
        entries[numberOf(object)] = {
            static_cast<long long>(object.pointAt.empty() ? out.size() : out.find(object.pointAt)), object.generation};
        out += std::to_string(numberOf(object)) + " " + std::to_string(object.generation) + " obj\n" + object.text +
               "\nendobj\n";
        highest = std::max<long long>(highest, numberOf(object));
    }
    for (const Written &object : objects)
        if (object.past) entries[numberOf(object)].first = static_cast<long long>(out.size()) + 400;
    const long long xref = static_cast<long long>(out.size());
    if (section == Section::kTable) {
        out += "xref\n";
        for (const auto &[number, entry] : entries) {
            char line[64];
            std::snprintf(line, sizeof line, "%d 1\n%010lld %05d n \n", number, entry.first, entry.second);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(highest + 1) + " /Root " + root + " /Prev " +
               std::to_string(prev) + " >>\n";
    } else {
        const long long self = highest + 500;  // clear of the numbers the cases write
        entries[static_cast<int>(self)] = {xref, 0};
        std::string data, index;
        for (const auto &[number, entry] : entries) {
            data += '\x01';
            for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((entry.first >> shift) & 0xFF);
            data += static_cast<char>((entry.second >> 8) & 0xFF);
            data += static_cast<char>(entry.second & 0xFF);
            index += std::to_string(number) + " 1 ";
        }
        if (section == Section::kPaddedStream) data += '\0';
        out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] /Index [" +
               index + "] /Root " + root + " /Prev " + std::to_string(prev) + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Every change after the signature, in words, or the refusal.
std::string Judged(const std::string &path) {
    try {
        Document document(path);
        const std::vector<SignatureField> fields = document.SignatureFields();
        if (fields.empty()) return "no signature";
        const LaterChanges changes = document.ChangesAfter(fields[0]);
        std::ostringstream text;
        text << "level " << static_cast<int>(changes.level);
        for (const RevisionChanges &revision : changes.revisions)
            for (const ObjectChange &change : revision.changes)
                text << "\n" << revision.revision << ": " << change.description << " ["
                     << static_cast<int>(change.level) << "]" << change.lockedField;
        for (const std::string &field : changes.lockedFieldsChanged) text << "\nlocked " << field;
        return text.str();
    } catch (const PdfError &) {
        return "refused";
    }
}

struct UpdateCase {
    const char *name;
    // Updates in turn; in each, object numbers from 100 up are new.
    std::vector<std::vector<Written>> updates;
};

class WrittenRevisionTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(WrittenRevisionTest, JudgedAsTheSameRevisionOpenedWhole) {
    TempDir dir;
    const std::string plain = dir.File("plain.pdf");
    ASSERT_EQ(std::system(("python3 " KORVANE_SOURCE_DIR "/tests/pdf/make_documents.py plain " + plain).c_str()), 0);
    const std::string signedFile = dir.File("signed.pdf");
    {
        Document document(plain);
        SignatureRequest request{"", "a reason", "", "", "", "D:20261223120000Z", 1500};
        PreparedUpdate update = PrepareSignature(document, request);
        SignedOutput output(plain, signedFile, update);
        output.Finish("3082ABCD");
    }
    std::string table = ReadAll(signedFile), stream = table, opened = table;
    // Enough updates after the case's that a revision writing a stream is read from its bytes too.
    std::vector<std::vector<Written>> updates = GetParam().updates;
    for (int n = 0; n < 16; ++n) updates.push_back({{300 + n, "<< /Filler " + std::to_string(n) + " >>"}});
    for (const std::vector<Written> &update : updates) {
        table = Appended(table, update, Section::kTable);
        stream = Appended(stream, update, Section::kStream);
        opened = Appended(opened, update, Section::kPaddedStream);
    }
    WriteAll(dir.File("table.pdf"), table);
    WriteAll(dir.File("stream.pdf"), stream);
    WriteAll(dir.File("opened.pdf"), opened);
    const std::string byOpening = Judged(dir.File("opened.pdf"));
    EXPECT_EQ(Judged(dir.File("table.pdf")), byOpening);
    EXPECT_EQ(Judged(dir.File("stream.pdf")), byOpening);
}

const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R";
const std::string kNote = "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (note) >>";

INSTANTIATE_TEST_SUITE_P(
    Updates, WrittenRevisionTest,
    ::testing::Values(
        UpdateCase{"annotations_in_turn",
                   {{{100, kNote}, {3, kPage + " /Annots [100 0 R] >>"}},
                    {{101, kNote}, {3, kPage + " /Annots [100 0 R 101 0 R] >>"}}}},
        UpdateCase{"content_rewritten", {{{4, "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"}}}},
        // A stream whose /Length is an object of the same update.
        UpdateCase{"length_written_beside",
                   {{{101, "7"}, {100, "<< /Length 101 0 R >>\nstream\nq 1 w Q\nendstream"},
                     {3, kPage + " /Annots [] /Resources << /XObject << /X 100 0 R >> >> >>"}}}},
        // A stream under the next number, which nothing names; typed /XRef, it carries entries only.
        UpdateCase{"stream_under_the_next_number", {{{0, "<< /Type /XRef /Length 3 >>\nstream\nabc\nendstream"}}}},
        UpdateCase{"written_again_unchanged", {{{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}}}},
        UpdateCase{"null_in_place_of_the_content", {{{4, "null"}}}},
        UpdateCase{"reference_as_an_object", {{{100, kNote}, {101, "100 0 R"}}}},
        // Entries that mislead: at an older version of the page (in the
        // signed bytes), at another object's header, past the revision's end.
        UpdateCase{"entry_at_an_older_version",
                   {{{3, kPage + " /Rotate 90 >>"}}, {{3, kPage + " /Rotate 90 >>", 0, "3 0 obj"}}}},
        UpdateCase{"entry_at_another_object", {{{100, kNote}, {101, kNote, 0, "100 0 obj"}}}},
        UpdateCase{"entry_past_the_end",
                   {{{100, kNote, 0, "", true}},
                    {{101, "<< /Filler (" + std::string(600, 'x') + ") >>"}, {102, kNote}}}},
        UpdateCase{"length_too_short", {{{4, "<< /Length 3 >>\nstream\n0 0 m S\nendstream"}}}},
        // Data past its /Length, the first bytes as they were.
        UpdateCase{"data_past_its_length",
                   {{{4, "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"}},
                    {{4, "<< /Length 8 >>\nstream\n0 0 m S\n1 0 0 RG 0 0 200 200 re f\nendstream"}}}},
        UpdateCase{"length_too_long", {{{4, "<< /Length 300 >>\nstream\n0 0 m S\nendstream"}}}},
        UpdateCase{"another_generation", {{{3, kPage + " /Rotate 90 >>", 1}}}},
        UpdateCase{"stream_keyword_without_end_of_line", {{{4, "<< /Length 7 >>\nstream 0 0 m S\nendstream"}}}}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvane::pdf
