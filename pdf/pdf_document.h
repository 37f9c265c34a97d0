// A PDF document read with libqpdf: its revisions (the original and each
// incremental update), its signature fields and what each signature covers.
// Objects and stream data are read from the file lazily, never held whole.
//
// What is said about a signature rests on the bytes it signs only: its
// dictionary is read from the revision it signs, token by token, and its
// window must be exactly that dictionary's /Contents string.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inflate_budget.h"
#include "modification_level.h"
#include "pdf_error.h"
#include "role.h"

namespace korvane::pdf {

// One revision: the bytes from the start of the file up to `end`, which is
// just after the "%%EOF" (and its end of line) that closes its
// cross-reference section.
struct Revision {
    std::int64_t xrefOffset = 0;  // where its cross-reference section starts (in the file)
    bool xrefStream = false;      // a cross-reference stream, not a table
    std::int64_t eofEnd = 0;      // just after "%%EOF"
    std::int64_t end = 0;         // after the end of line that follows it, if any
};

struct ByteRange {
    std::int64_t range1Start = 0;
    std::int64_t range1Length = 0;
    std::int64_t range2Start = 0;
    std::int64_t range2Length = 0;
    // Every number is range-checked against the file's size before one is
    // kept, so this cannot overflow.
    std::int64_t SignedEnd() const { return range2Start + range2Length; }
};

// Fields a signature locks (/Lock on its field, or a FieldMDP reference).
struct FieldLock {
    enum class Action { kNone, kAll, kInclude, kExclude };
    Action action = Action::kNone;
    std::set<std::string> fields;
    bool Locks(const std::string &name) const;
};

// A terminal form field of type /Sig.
struct SignatureField {
    std::string name;         // the fully qualified name (parents' /T joined by '.')
    QPDFObjGen field;         // the field's object
    QPDFObjGen value;         // its signature dictionary's object
    bool hasValue = false;    // it has a /V dictionary
    bool isSigned = false;    // that dictionary holds a signature (not zeros) and a real /ByteRange
    ByteRange byteRange;
    // The window is exactly this dictionary's /Contents string, and the
    // dictionary itself lies in the signed bytes.
    bool windowMatches = false;
    std::string problem;      // why not, in words
    // Its value only looks like a signature (no real /ByteRange, a /Contents
    // that is not a string, a dictionary another field has too).
    bool onlyLooksSigned = false;
    // Other fields whose /V is this same dictionary, and the first of them
    // (for the first field that names it); such a dictionary is one
    // signature, told once, that verifies for none of them.
    std::size_t sharedBy = 0;
    std::string sharedWith;
    // Its /V is the dictionary of an earlier field: told with that field's.
    bool copy = false;
    // A revision carried it, and a later one took it out of its field: no
    // field holds it now (its name is not known).
    bool takenOut = false;
    // The dictionary cannot be found in the file's bytes (it is in an
    // object stream, or not an object of its own): nothing can be checked.
    std::string uncheckable;
    // What follows is read from the signed bytes (for an unsigned field:
    // from the document as it is).
    std::string signingTime;  // /M as written
    std::string reason, location, contactInfo, signerName;
    std::string subFilter;
    std::string contents;  // the /Contents string's bytes: the signed message and its padding
    std::optional<int> docMdp;  // a certification signature's /P
    FieldLock lock;
    // The revision whose end is the end of the signed bytes (1-based), or 0
    // when the signed bytes end elsewhere.
    std::size_t revision = 0;
};

// How an object differs in a later revision, in words, and the level of
// change it is.
struct ObjectChange {
    QPDFObjGen object;
    std::string description;
    ModificationLevel level = ModificationLevel::kOther;
    std::string lockedField;  // a field locked by the signature whose value this changes
    // The part the object plays by the rule that judged it; none for the
    // trailer and for objects nothing uses.
    std::optional<Role> part;
    // An object that only holds others (the catalog, a page's or the form's
    // lists): its change names less than the change it holds.
    bool HoldsOthers() const;
};

struct RevisionChanges {
    std::size_t revision = 0;  // 1-based
    std::int64_t bytes = 0;    // bytes the revision appends
    std::vector<ObjectChange> changes;
};

// Everything that follows one signature, judged against the revision it signs.
struct LaterChanges {
    std::vector<RevisionChanges> revisions;
    std::int64_t trailingBytes = 0;  // bytes after the last revision, part of none
    ModificationLevel level = ModificationLevel::kNone;
    std::vector<std::string> lockedFieldsChanged;
};

struct PageScan;
class RevisionRoles;
struct RolesFocus;

class Document {
public:
    // Opens the file; PdfError with libqpdf's reason when it cannot be read,
    // for an encrypted document, and for a cross-reference chain that does
    // not run backwards from the end (libqpdf is not allowed to rebuild a
    // damaged one: what it would rebuild is not what was signed).
    // Cross-reference streams are first inflated and counted within `budget`:
    // PdfError (refused) past it.
    explicit Document(const std::string &path, const Budget &budget = {});
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    const std::string &path() const { return path_; }
    std::int64_t size() const { return size_; }
    QPDF &qpdf() { return *qpdf_; }
    // Where "%PDF-" starts: libqpdf's offsets, and those written in the file,
    // count from there; byte ranges count from the file's first byte.
    std::int64_t headerOffset() const { return headerOffset_; }
    // The value of the last startxref, as written: an update's /Prev.
    std::int64_t lastStartXref() const { return lastStartXref_; }
    bool lastSectionIsStream() const { return lastSectionIsStream_; }

    // Revisions in file order, found by following startxref and each
    // section's /Prev backwards (a linearized file's first-page section is
    // part of the revision whose main section it points to).
    const std::vector<Revision> &revisions() const { return revisions_; }

    // The document as it was at the end of revision `n` (1-based).
    QPDF &RevisionDocument(std::size_t n);

    // Every terminal /FT /Sig field reachable from /AcroForm /Fields through
    // /Kids: signed ones in the order of the revisions they sign, then the
    // unsigned ones in field order.
    std::vector<SignatureField> SignatureFields();

    // Object numbers that readers would resolve to different objects: a
    // hybrid revision whose table and /XRefStm stream disagree, in words.
    std::vector<std::string> ReaderDisagreements() const;

    // The document's pages in order, as its own handles.
    std::vector<QPDFObjectHandle> Pages();

    // What each revision after the one `signature` signs changes, each object
    // judged by the part it plays in that signed revision.
    LaterChanges ChangesAfter(const SignatureField &signature);
    // The same for several signatures at once, in their order, reading each
    // later revision once for all of them.
    std::vector<LaterChanges> ChangesAfterEach(const std::vector<const SignatureField *> &signatures);

private:
    // What reading the document keeps: the revisions' documents, their
    // roles and the page scan.
    struct Members;

    const PageScan &ScanPages();
    // ChangesAfterEach with the signed revisions' roles walked only for
    // what `focus` names (all of them when null): OutOfFocus when the
    // judge asks for another object's part.
    std::vector<LaterChanges> ChangesAfterEachWith(const std::vector<const SignatureField *> &signatures,
                                                   const RolesFocus *focus);
    // Takes out the roles walked in focus: they answer for a few objects only.
    void DropFocusedRoles();

    void ReadRevisions();
    void ReadSignedDictionary(SignatureField &field);
    void AddSignaturesTakenOut(std::vector<SignatureField> &fields);

    std::string path_;
    std::int64_t size_ = 0;
    Budget budget_;
    std::int64_t headerOffset_ = 0;
    std::int64_t lastStartXref_ = 0;
    bool lastSectionIsStream_ = false;
    std::unique_ptr<QPDF> qpdf_;
    std::vector<Revision> revisions_;
    std::unique_ptr<Members> members_;
    const RevisionRoles &RolesOf(std::size_t n);
};

// A PDF date (D:YYYYMMDDHHmmSS with an optional Z or +HH'mm' offset, later
// parts optional) as seconds since 1970 UTC; null when it is not one.
std::optional<std::int64_t> ParsePdfDate(const std::string &text);

// The revision (1-based) whose end is `signedEnd`, or 0.
std::size_t RevisionEndingAt(const std::vector<Revision> &revisions, std::int64_t signedEnd);

}  // namespace korvane::pdf
