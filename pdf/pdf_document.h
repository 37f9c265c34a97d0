// A PDF document read with libqpdf: its revisions (the original and each
// incremental update), its signature fields and what each signature covers.
// Objects and stream data are read from the file lazily, never held whole.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_error.h"

namespace korvane::pdf {

// One revision: the bytes from the start of the file up to `end`, which is
// just after the "%%EOF" (and its end of line) that closes its
// cross-reference section.
struct Revision {
    std::int64_t xrefOffset = 0;  // where its cross-reference section starts
    bool xrefStream = false;      // a cross-reference stream, not a table
    std::int64_t eofEnd = 0;      // just after "%%EOF"
    std::int64_t end = 0;         // after the end of line that follows it, if any
};

struct ByteRange {
    std::int64_t range1Start = 0;
    std::int64_t range1Length = 0;
    std::int64_t range2Start = 0;
    std::int64_t range2Length = 0;
    std::int64_t SignedEnd() const { return range2Start + range2Length; }
};

// A terminal form field of type /Sig.
struct SignatureField {
    std::string name;         // the fully qualified name (parents' /T joined by '.')
    QPDFObjGen field;         // the field's object
    bool hasValue = false;    // it has a /V dictionary
    bool isSigned = false;    // that dictionary holds a signature (not zeros) and a real /ByteRange
    ByteRange byteRange;
    bool windowMatches = false;  // the byte range leaves out exactly the /Contents string
    std::string signingTime;     // /M as written
    std::string reason, location, contactInfo, signerName;
    std::string subFilter;
    std::string contents;  // the /Contents string's bytes: the signed message and its padding
    // The revision whose end is the end of the signed bytes (1-based), or 0
    // when the signed bytes end elsewhere.
    std::size_t revision = 0;
};

// How an object differs in a later revision, in words, and whether it is a
// kind of change that may follow a signature (form fields, annotations,
// document security data).
struct ObjectChange {
    QPDFObjGen object;
    std::string description;
    bool allowed = false;
};

struct RevisionChanges {
    std::size_t revision = 0;  // 1-based
    std::int64_t bytes = 0;    // bytes the revision appends
    std::vector<ObjectChange> changes;
    bool AllAllowed() const;
};

class Document {
public:
    // Opens the file; PdfError with libqpdf's reason when it cannot be read,
    // and for an encrypted document.
    explicit Document(const std::string &path);
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    const std::string &path() const { return path_; }
    std::int64_t size() const { return size_; }
    QPDF &qpdf() { return *qpdf_; }

    // Revisions in file order, found by following startxref and each
    // section's /Prev (a linearized file's first-page section is part of the
    // revision that it points to).
    const std::vector<Revision> &revisions() const { return revisions_; }

    // Every terminal /FT /Sig field reachable from /AcroForm /Fields through
    // /Kids: signed ones in the order of the revisions they sign, then the
    // unsigned ones in field order.
    std::vector<SignatureField> SignatureFields();

    // What each revision after the `revision`-th (1-based) changes, found by
    // opening each revision as a document of its own and comparing their
    // cross-reference entries and objects.
    std::vector<RevisionChanges> ChangesAfter(std::size_t revision);

private:
    void ReadRevisions();
    void CheckWindow(SignatureField &field);

    std::string path_;
    std::int64_t size_ = 0;
    std::unique_ptr<QPDF> qpdf_;
    std::vector<Revision> revisions_;
};

// A PDF date (D:YYYYMMDDHHmmSS with an optional Z or +HH'mm' offset, later
// parts optional) as seconds since 1970 UTC; null when it is not one.
std::optional<std::int64_t> ParsePdfDate(const std::string &text);

// The revision (1-based) whose end is `signedEnd`, or 0.
std::size_t RevisionEndingAt(const std::vector<Revision> &revisions, std::int64_t signedEnd);

// Opens the first `limit` bytes of a file as a document of its own.
std::unique_ptr<QPDF> OpenPrefix(const std::string &path, std::int64_t limit);

}  // namespace korvane::pdf
