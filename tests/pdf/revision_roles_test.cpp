// The parts objects play, followed through changes: after each change the
// roles brought up to date must be exactly those a walk of the whole changed
// document gives, object by object, including where the first step to reach
// an object moves (an object shared by a page and an annotation, a widget
// that is also listed as a field, a page whose resources reach what was an
// annotation's appearance).
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "revision_roles.h"
#include "written_revision.h"

namespace korvane::pdf {
namespace {

// Objects by number, as written; a stream is "stream <dictionary>".
using Objects = std::map<int, std::string>;

std::string PdfOf(const Objects &objects) {
    std::string text = "%PDF-1.7\n";
    std::map<int, std::size_t> offsets;
    int highest = 0;
    for (const auto &[number, body] : objects) {
        offsets[number] = text.size();
        highest = std::max(highest, number);
        if (body.rfind("stream ", 0) == 0) {
            std::string dictionary = body.substr(7);
            dictionary.insert(dictionary.rfind(">>"), "/Length 3 ");
            text += std::to_string(number) + " 0 obj\n" + dictionary + "\nstream\nq Q\nendstream\nendobj\n";
        } else {
            text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        }
    }
    const std::size_t xref = text.size();
    text += "xref\n0 " + std::to_string(highest + 1) + "\n0000000000 65535 f \n";
    for (int n = 1; n <= highest; ++n) {
        char line[32];
        if (offsets.count(n)) std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
        else std::snprintf(line, sizeof line, "0000000000 00000 f \n");
        text += line;
    }
    text += "trailer\n<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
    return text;
}

struct Opened {
    std::string bytes;  // libqpdf reads the memory in place
    QPDF qpdf;
};

void Open(Opened &opened, const Objects &objects) {
    opened.bytes = PdfOf(objects);
    opened.qpdf.setSuppressWarnings(true);
    opened.qpdf.processMemoryFile("revision", opened.bytes.data(), opened.bytes.size());
}

QPDFObjectHandle ValueOf(QPDF &qpdf, const std::string &body) {
    if (body.rfind("stream ", 0) != 0) return QPDFObjectHandle::parse(&qpdf, body);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf, std::string("q Q"));
    stream.replaceDict(QPDFObjectHandle::parse(&qpdf, body.substr(7)));
    return stream;
}

// A copy of an object's value that stays as it is when the object is
// replaced: a dictionary's (or stream's) keys, or the value as written.
struct Kept {
    bool exists = false, stream = false;
    QPDFObjectHandle dictionary;
    std::string text;
};
Kept Keep(QPDF &qpdf, int number) {
    QPDFObjectHandle object = qpdf.getObject(number, 0);
    if (object.isNull()) return {};
    if (object.isStream()) return {true, true, object.getDict().shallowCopy(), {}};
    if (object.isDictionary()) return {true, false, object.shallowCopy(), {}};
    return {true, false, QPDFObjectHandle(), object.unparseResolved()};
}

// What changed between two versions of an object, taken once every object
// of the change is in place (a new reference resolves only then): the keys
// of a dictionary (or stream) whose values are written differently.
ChangedObject Difference(int number, const Kept &was, const Kept &is) {
    ChangedObject change{QPDFObjGen(number, 0), !was.exists || !is.exists || was.stream != is.stream, {}};
    if (change.whole) return change;
    if (!was.dictionary.isInitialized() || !is.dictionary.isInitialized()) {
        change.whole = was.text != is.text || was.dictionary.isInitialized() || is.dictionary.isInitialized();
        return change;
    }
    QPDFObjectHandle before = was.dictionary, after = is.dictionary;
    std::set<std::string> keys = before.getKeys();
    for (const std::string &key : after.getKeys()) keys.insert(key);
    for (const std::string &key : keys)
        if (before.getKey(key).unparse() != after.getKey(key).unparse()) change.keys.push_back(key);
    return change;
}

void ExpectSameRoles(const RevisionRoles &followed, const RevisionRoles &walked, int highest, const std::string &step) {
    EXPECT_EQ(followed.size(), walked.size()) << step;
    for (int n = 1; n <= highest; ++n) {
        const ObjectRole *a = followed.Find(QPDFObjGen(n, 0)), *b = walked.Find(QPDFObjGen(n, 0));
        ASSERT_EQ(a == nullptr, b == nullptr) << step << ": object " << n << " is "
                                             << (a ? a->what : std::string("unused")) << ", a walk says "
                                             << (b ? b->what : std::string("unused"));
        if (!a) continue;
        EXPECT_EQ(static_cast<int>(a->role), static_cast<int>(b->role)) << step << ": object " << n;
        EXPECT_EQ(a->what, b->what) << step << ": object " << n;
        EXPECT_EQ(a->field, b->field) << step << ": object " << n;
    }
}

struct FollowCase {
    const char *name;
    Objects start;
    std::vector<Objects> changes;  // each: objects written again ("" removes one)
};

class FollowTest : public ::testing::TestWithParam<FollowCase> {};

TEST_P(FollowTest, FollowedRolesAreThoseOfAWalkOfTheWholeRevision) {
    const FollowCase &c = GetParam();
    Opened opened;
    Open(opened, c.start);
    RevisionRoles roles(opened.qpdf);
    Objects now = c.start;
    int highest = c.start.rbegin()->first;
    // Each revision's snapshot, taken as the walk passes it, with the revision.
    std::vector<std::pair<RevisionRoles, Objects>> snapshots;
    snapshots.emplace_back(roles.Snapshot(), now);
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
        std::map<int, Kept> was;
        for (const auto &[number, body] : c.changes[i]) was[number] = Keep(opened.qpdf, number);
        for (const auto &[number, body] : c.changes[i]) {
            if (body.empty()) {
                opened.qpdf.replaceObject(QPDFObjGen(number, 0), QPDFObjectHandle::newNull());
                now.erase(number);
                continue;
            }
            ReplaceObject(opened.qpdf, QPDFObjGen(number, 0), ValueOf(opened.qpdf, body));
            now[number] = body;
            highest = std::max(highest, number);
        }
        std::vector<ChangedObject> changes;
        for (const auto &[number, kept] : was) changes.push_back(Difference(number, kept, Keep(opened.qpdf, number)));
        roles.Update(opened.qpdf, changes);
        Opened fresh;
        Open(fresh, now);
        ExpectSameRoles(roles, RevisionRoles(fresh.qpdf), highest, "change " + std::to_string(i + 1));
        snapshots.emplace_back(roles.Snapshot(), now);
    }
    // Snapshots share what they have in common: each still answers for its own revision.
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        Opened fresh;
        Open(fresh, snapshots[i].second);
        ExpectSameRoles(snapshots[i].first, RevisionRoles(fresh.qpdf), highest, "snapshot " + std::to_string(i));
    }
}

// A walk in focus on one object at a time, for each state of the document:
// every part it gives is the one a walk of everything gives, for the object
// it was walked for above all, and it refuses what it does not know.
TEST_P(FollowTest, RolesInFocusAreThoseOfAWalkOfEverything) {
    const FollowCase &c = GetParam();
    std::vector<Objects> states{c.start};
    for (const Objects &change : c.changes) {
        Objects next = states.back();
        for (const auto &[number, body] : change) {
            if (body.empty()) next.erase(number);
            else next[number] = body;
        }
        states.push_back(next);
    }
    const std::string path = ::testing::TempDir() + "roles_in_focus_" + c.name + ".pdf";  // cases run at once
    for (std::size_t s = 0; s < states.size(); ++s) {
        Opened opened;
        Open(opened, states[s]);
        std::ofstream(path, std::ios::binary) << opened.bytes;
        const RevisionRoles whole(opened.qpdf);
        const std::optional<ReferenceIndex> index = ReferenceIndex::FromBytes(
            path, static_cast<std::int64_t>(opened.bytes.size()), 0, opened.qpdf.getXRefTable());
        ASSERT_TRUE(index) << "state " << s;
        const int highest = states[s].rbegin()->first + 1;  // and a number no object has
        for (int target = 1; target <= highest; ++target) {
            const RolesFocus focus{*index, {QPDFObjGen(target, 0)}};
            const RevisionRoles focused(opened.qpdf, &focus);
            for (int n = 1; n <= highest; ++n) {
                const ObjectRole *walked = whole.Find(QPDFObjGen(n, 0)), *found = nullptr;
                try {
                    found = focused.Find(QPDFObjGen(n, 0));
                } catch (const OutOfFocus &missed) {
                    EXPECT_NE(n, target) << "state " << s;
                    EXPECT_EQ(missed.object, QPDFObjGen(n, 0));
                    continue;
                }
                const std::string where = "state " + std::to_string(s) + ", focus on " + std::to_string(target) +
                                          ": object " + std::to_string(n);
                ASSERT_EQ(found == nullptr, walked == nullptr)
                    << where << " is " << (found ? found->what : std::string("unused")) << ", a walk says "
                    << (walked ? walked->what : std::string("unused"));
                if (!found) continue;
                EXPECT_EQ(static_cast<int>(found->role), static_cast<int>(walked->role)) << where;
                EXPECT_EQ(found->what, walked->what) << where;
                EXPECT_EQ(found->field, walked->field) << where;
            }
        }
    }
}

// What the index cannot read as libqpdf reads it leaves the walk to everything.
TEST(ReferenceIndexTest, RefusesWhatLibqpdfWouldReadOtherwise) {
    const std::string path = ::testing::TempDir() + "reference_index.pdf";
    for (const char *body : {"<< /A 1 2 >>", "<< /A [1 0 R >>", "<< /A endobj", "<< /A (unclosed >>",
                             "<< /A <4G> >>", "<< /A -3 0 R >>", "<< /A 5 0 R /B ] >>", "<< /A 5 0 word >>",
                             "<< /A 5 %c\n 0 R >>", "<< /A 1.2.3 >>", "<< /A + >>", "<< /A /B#20C >>",
                             "<< /A 99999999999999999999 >>", "<< /A 5 0 R\x80 >>"}) {
        const std::string text = std::string("%PDF-1.7\n1 0 obj\n") + body + "\nendobj\n";
        std::ofstream(path, std::ios::binary) << text;
        const std::map<QPDFObjGen, QPDFXRefEntry> entries{{QPDFObjGen(1, 0), QPDFXRefEntry(1, 9, 0)}};
        EXPECT_FALSE(ReferenceIndex::FromBytes(path, static_cast<std::int64_t>(text.size()), 0, entries)) << body;
    }
    // Strings with brackets, escapes and "%", and names around references.
    std::ofstream(path, std::ios::binary)
        << "%PDF-1.7\n1 0 obj\n<< /S (a \\) [ %) /P [2\n 0 R] /Parent 3 0\nR >>\nendobj\n";
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::map<QPDFObjGen, QPDFXRefEntry> entries{{QPDFObjGen(1, 0), QPDFXRefEntry(1, 9, 0)}};
    const std::optional<ReferenceIndex> index =
        ReferenceIndex::FromBytes(path, static_cast<std::int64_t>(written.size()), 0, entries);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->ReferrersOf(QPDFObjGen(2, 0)).size(), 1u);
    EXPECT_FALSE(index->ReferrersOf(QPDFObjGen(2, 0))[0].underParent);
    ASSERT_EQ(index->ReferrersOf(QPDFObjGen(3, 0)).size(), 1u);
    EXPECT_TRUE(index->ReferrersOf(QPDFObjGen(3, 0))[0].underParent);
    EXPECT_EQ(index->ReferrersOf(QPDFObjGen(3, 0))[0].object, QPDFObjGen(1, 0));
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>";
const std::string kTwoPages = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
std::string Page(const std::string &extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 5 0 R " + extra + " >>";
}
std::string Page2(const std::string &extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 6 0 R " + extra + " >>";
}
const std::string kContent = "stream << >>";
const std::string kNote = "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>";
std::string NoteWith(const std::string &extra) { return "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] " + extra + " >>"; }

Objects Base() {
    return {{1, kCatalog}, {2, kTwoPages}, {3, Page("")}, {4, Page2("")}, {5, kContent}, {6, kContent}};
}
Objects With(Objects objects, const Objects &more) {
    for (const auto &[n, body] : more) objects[n] = body;
    return objects;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FollowTest,
    ::testing::Values(
        FollowCase{"annotations_added_one_by_one",
                   Base(),
                   {{{7, kNote}, {3, Page("/Annots [7 0 R]")}},
                    {{8, kNote}, {4, Page2("/Annots [8 0 R]")}},
                    {{9, kNote}, {3, Page("/Annots [7 0 R 9 0 R]")}}}},
        // The same annotation listed on both pages: the first page keeps it,
        // until the first page lets it go.
        FollowCase{"annotation_moved_between_pages",
                   With(Base(), {{7, kNote}, {3, Page("/Annots [7 0 R]")}}),
                   {{{4, Page2("/Annots [7 0 R]")}}, {{3, Page("")}}, {{3, Page("/Annots [7 0 R]")}, {4, Page2("")}}}},
        // An annotation's appearance that a page's resources come to reach:
        // content comes first.
        FollowCase{"appearance_taken_by_a_page",
                   With(Base(), {{7, NoteWith("/AP << /N 8 0 R >>")}, {8, "stream << /Subtype /Form >>"},
                                 {3, Page("/Annots [7 0 R]")}}),
                   {{{4, Page2("/Resources << /XObject << /X 8 0 R >> >>")}},
                    {{4, Page2("")}},
                    {{9, "<< /XObject << /X 8 0 R >> >>"}, {3, Page("/Annots [7 0 R] /Resources 9 0 R")}}}},
        // A widget listed as a field, then dropped from the field list:
        // it turns from a field into a page's widget.
        FollowCase{"widget_listed_and_dropped",
                   With(Base(), {{7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [0 0 9 9] /P 3 0 R >>"},
                                 {3, Page("/Annots [7 0 R]")}}),
                   {{{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"}},
                    {{1, kCatalog}},
                    {{7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sign) /Rect [0 0 9 9] /P 3 0 R >>"},
                     {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"}}}},
        // A reference to no object, filled in later, and objects removed.
        FollowCase{"reference_filled_in_and_removed",
                   With(Base(), {{3, Page("/Annots [7 0 R]")}}),
                   {{{7, kNote}}, {{7, NoteWith("/Popup 8 0 R")}, {8, "<< /Type /Annot /Subtype /Popup >>"}}, {{7, ""}}}},
        // Content rewritten to reach the form's resources, a page added to
        // the tree, and document parts reached from the catalog.
        FollowCase{"tree_form_and_catalog",
                   With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR 7 0 R >> >>"},
                                 {7, "<< /Font << >> >>"}}),
                   {{{5, "stream << /Resources 7 0 R >>"}},
                    {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 8 0 R] /Count 3 >>"}, {8, Page("")}},
                    {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR 7 0 R >> /Outlines 9 0 R >>"},
                     {9, "<< /First 10 0 R >>"}, {10, "<< /Title (x) /Dest [3 0 R /Fit] >>"}},
                    {{1, "<< /Type /Catalog /Pages 2 0 R /DSS 11 0 R /Outlines 9 0 R >>"}, {11, "<< /Certs [12 0 R] >>"},
                     {12, "stream << >>"}}}},
        // Lists that only grow at their end are read on from where they
        // stopped; one whose earlier items change, or that is another list
        // object, is read again. An item a later step gave a part to (a
        // document part) becomes the page's annotation.
        FollowCase{"lists_that_grow",
                   With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /Names 8 0 R >>"}, {7, kNote},
                                 {8, "<< /Extra 9 0 R >>"}, {9, NoteWith("/P 15 0 R")}, {10, "[7 0 R]"},
                                 {3, Page("/Annots 10 0 R")}, {15, "<< /Only (through /P) >>"}}),
                   {{{10, "[7 0 R 9 0 R]"}},
                    {{11, kNote}, {10, "[7 0 R 9 0 R 11 0 R]"}},
                    {{10, "[7 0 R << /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A 12 0 R >> 11 0 R]"},
                     {12, "<< /S /URI /URI (x) >>"}},
                    {{13, "[7 0 R]"}, {3, Page("/Annots 13 0 R")}},
                    {{4, Page2("/Annots [9 0 R]")}},
                    {{4, Page2("/Annots [9 0 R 7 0 R 14 0 R]")}, {14, NoteWith("/Popup 8 0 R")}},
                    {{4, Page2("/Annots [7 0 R 9 0 R 14 0 R 16 0 R]")}, {16, kNote}}}},
        // One list that both pages name is walked by the first page alone:
        // the second reads it once the first names another or none, and
        // lets it go again when the first names it anew (the form names it
        // too, a stricter part than a page's list).
        FollowCase{"annotation_list_shared_by_pages",
                   With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 10 0 R >> >>"}, {7, kNote}, {8, "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] >>"},
                                 {10, "[7 0 R 8 0 R]"}, {3, Page("/Annots 10 0 R")}, {4, Page2("/Annots 10 0 R")}}),
                   {{{9, kNote}, {10, "[7 0 R 8 0 R 9 0 R]"}},
                    {{11, "[9 0 R]"}, {3, Page("/Annots 11 0 R")}},
                    {{7, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] >>"}},
                    {{3, Page("/Annots 10 0 R")}},
                    {{3, Page("")}, {4, Page2("")}},
                    {{4, Page2("/Annots 10 0 R")}, {3, Page("/Annots 10 0 R")}}}},
        // An object reached along two paths plays the stricter part: shared
        // by the validation data and an action, it is a document part until
        // the action lets it go; an appearance shared by a pending signature
        // field and a note is the note's.
        FollowCase{"strictest_part_of_every_path",
                   With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /DSS << /Certs [7 0 R] >> >>"},
                                 {7, "stream << >>"}}),
                   {{{1, "<< /Type /Catalog /Pages 2 0 R /DSS << /Certs [7 0 R] >> /OpenAction 8 0 R >>"},
                     {8, "<< /S /JavaScript /JS 7 0 R >>"}},
                    {{1, "<< /Type /Catalog /Pages 2 0 R /DSS << /Certs [7 0 R] >> >>"}},
                    {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] >> >>"},
                     {9, "<< /FT /Sig /T (Sign) /Rect [0 0 9 9] /AP << /N 10 0 R >> >>"},
                     {10, "stream << /Subtype /Form >>"}},
                    {{11, NoteWith("/AP << /N 10 0 R >>")}, {3, Page("/Annots [11 0 R]")}},
                    {{3, Page("")}}}},
        // A page's resource named by a number no object has: the object a
        // later revision writes there is the page's.
        FollowCase{"resource_named_before_it_exists",
                   With(Base(), {{3, Page("/Resources << /XObject << /X 9 0 R >> >>")}}),
                   {{{9, "stream << /Subtype /Form >>"}}, {{9, ""}}}},
        // Inherited attributes come from /Parent, in the tree or not.
        FollowCase{"parent_outside_the_tree",
                   With(Base(), {{3, "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 9 9] /Contents 5 0 R >>"},
                                 {7, "<< /Type /Pages /Resources 8 0 R /Count 1 >>"}, {8, "<< /Font << >> >>"}}),
                   {{{7, "<< /Type /Pages /Resources 9 0 R /Count 1 >>"}, {9, "<< >>"}},
                    {{3, Page("")}}}},
        // Pages and nodes that walks pass through (a page among a field's
        // kids, an action's start, a list two pages share, a /Parent inside
        // an appearance), then pages that change places and a font named
        // before it exists.
        FollowCase{"walks_through_pages_and_nodes",
                   {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> /OpenAction 4 0 R "
                        "/Names 12 0 R >>"},
                    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 13 0 R >>"},
                    {3, Page("/Annots 9 0 R /Resources << /XObject << /X 10 0 R >> >>")},
                    {4, Page2("/Annots 9 0 R")}, {5, kContent}, {6, kContent},
                    {7, "<< /FT /Tx /T (F) /Kids [4 0 R 8 0 R] >>"},
                    {8, "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [0 0 9 9] /P 3 0 R "
                        "/AP << /N 10 0 R >> >>"},
                    {9, "[8 0 R 11 0 R]"},
                    {10, "stream << /Subtype /Form /Resources << /Parent 2 0 R /Font << /G 15 0 R >> >> >>"},
                    {11, NoteWith("/A << /S /GoTo /D [4 0 R /Fit] >> /Popup 14 0 R /P 3 0 R")},
                    {12, "<< /Dests << /Names [(a) [3 0 R /Fit]] >> /X 16 0 R >>"},
                    {13, "<< /Font << /F 16 0 R >> >>"},
                    {14, "<< /Type /Annot /Subtype /Popup /Parent 11 0 R /Rect [0 0 1 1] >>"},
                    {16, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                   {{{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 2 /Resources 13 0 R >>"}},
                    {{15, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}}}},
        // Only a key a walk does not follow changes: nothing is walked again,
        // and nothing changes.
        FollowCase{"keys_no_step_reads",
                   With(Base(), {{7, kNote}, {3, Page("/Annots [7 0 R]")}}),
                   {{{3, Page("/Annots [7 0 R] /Rotate 90")}}, {{7, NoteWith("/Contents (changed)")}}}},
        // An appearance shared by a field's widget and a note plays the
        // note's part with the field's name, and loses the name with the
        // field: the field leaves the form, a page stops listing the list
        // of notes that a later page shares.
        FollowCase{"field_name_given_up",
                   With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                                 {7, "<< /FT /Tx /T (F) /Kids [8 0 R] >>"},
                                 {8, "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [0 0 9 9] "
                                     "/AP << /N 9 0 R >> >>"},
                                 {9, "stream << /Subtype /Form >>"}, {10, NoteWith("/AP << /N 9 0 R >>")},
                                 {3, Page("/Annots [10 0 R]")}}),
                   {{{1, kCatalog}},
                    {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"}},
                    {{3, Page("")}},
                    {{11, "[10 0 R]"}, {3, Page("/Annots 11 0 R")}, {4, Page2("/Annots 11 0 R")}},
                    {{1, kCatalog}},
                    {{3, Page("")}},
                    {{4, Page2("")}},
                    {{7, ""}, {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"}}}},
        // A widget of a later page that an earlier page comes to draw, then
        // a list of notes that takes it: the earlier step's part has no field.
        FollowCase{"field_name_of_a_later_step",
                   With(Base(), {{7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (F) /Rect [0 0 9 9] >>"},
                                 {4, Page2("/Annots [7 0 R]")}}),
                   {{{3, Page("/Resources << /XObject << /X 7 0 R >> >>")}},
                    {{3, Page("")}},
                    {{8, "[7 0 R]"}, {3, Page("/Annots 8 0 R")}, {4, Page2("/Annots 8 0 R")}},
                    {{9, NoteWith("/Popup 7 0 R")}, {3, Page("/Annots [9 0 R]")}},
                    {{4, Page2("")}}}}),
    [](const auto &test) { return std::string(test.param.name); });

// The part one object plays in a document.
struct PartCase {
    const char *name;
    Objects objects;
    int object;
    Role role;
    const char *field;
};

class PartTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartTest, ObjectPlaysTheStrictestPartOfEveryPath) {
    const PartCase &c = GetParam();
    Opened opened;
    Open(opened, c.objects);
    RevisionRoles roles(opened.qpdf);
    const ObjectRole *role = roles.Find(QPDFObjGen(c.object, 0));
    ASSERT_NE(role, nullptr) << "object " << c.object << " plays no part";
    EXPECT_EQ(static_cast<int>(role->role), static_cast<int>(c.role)) << role->what;
    EXPECT_EQ(role->field, c.field) << role->what;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PartTest,
    ::testing::Values(
        PartCase{"validation_data_that_an_action_reaches",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /DSS << /OCSPs [7 0 R] >> /OpenAction 8 0 R >>"},
                               {7, "stream << >>"}, {8, "<< /S /JavaScript /JS 7 0 R >>"}}),
                 7, Role::kDocumentPart, ""},
        PartCase{"metadata_that_a_page_draws",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>"}, {7, "stream << >>"},
                               {3, Page("/Resources << /XObject << /M 7 0 R >> >>")}}),
                 7, Role::kContent, ""},
        PartCase{"number_a_page_names_before_it_exists",
                 With(Base(), {{3, Page("/Resources << /XObject << /X 9 0 R >> >>")}}), 9, Role::kContent, ""},
        PartCase{"value_a_signature_field_names_before_it_exists",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                               {7, "<< /FT /Sig /T (Later) /V 9 0 R >>"}}),
                 9, Role::kSignature, "Later"},
        PartCase{"parent_outside_the_tree",
                 With(Base(), {{3, "<< /Type /Page /Parent 7 0 R /MediaBox [0 0 9 9] /Contents 5 0 R >>"},
                               {7, "<< /Type /Pages /Resources 8 0 R /Rotate 90 /Count 1 >>"}, {8, "<< >>"}}),
                 8, Role::kContent, ""},
        PartCase{"widget_named_by_its_parent_alone",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                               {7, "<< /FT /Tx /T (Amount) /V (100) /Kids [] >>"},
                               {8, "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [0 0 9 9] >>"},
                               {3, Page("/Annots [8 0 R]")}}),
                 8, Role::kField, "Amount"},
        PartCase{"appearance_shared_by_a_note_and_a_pending_field",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                               {7, "<< /FT /Sig /T (Sign) /Rect [0 0 9 9] /AP << /N 8 0 R >> >>"},
                               {8, "stream << /Subtype /Form >>"}, {9, NoteWith("/AP << /N 8 0 R >>")},
                               {3, Page("/Annots [9 0 R]")}}),
                 8, Role::kAnnotationPart, "Sign"},
        // A /Kids array that a text field and a signed field share: its
        // widget is the signed field's, whichever field comes first.
        PartCase{"widget_of_a_kids_array_two_fields_share",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 8 0 R] >> >>"},
                               {7, "<< /FT /Tx /T (Text) /Kids 9 0 R >>"},
                               {8, "<< /FT /Sig /T (Sign) /V << /Contents <01> >> /Kids 9 0 R >>"}, {9, "[10 0 R]"},
                               {10, "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] >>"}}),
                 10, Role::kSignedField, "Sign"},
        PartCase{"script_of_a_form_field",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                               {7, "<< /FT /Tx /T (Total) /AA << /C 8 0 R >> >>"},
                               {8, "<< /S /JavaScript /JS 9 0 R >>"}, {9, "stream << >>"}}),
                 9, Role::kDocumentPart, ""},
        PartCase{"packet_of_an_xfa_form",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(form) 7 0 R] >> >>"},
                               {7, "stream << >>"}}),
                 7, Role::kDocumentPart, ""},
        PartCase{"value_that_only_looks_signed",
                 With(Base(), {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>"},
                               {7, "<< /FT /Sig /T (Fake) /V 8 0 R /Rect [0 0 9 9] >>"},
                               {8, "<< /Type /Sig /Contents <01> >>"}}),
                 7, Role::kSignedField, "Fake"}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace korvane::pdf
