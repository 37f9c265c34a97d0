// A later revision read from the bytes it appends: the objects its
// cross-reference table or stream writes, parsed into a document kept in
// step with the revisions, so that a revision costs what it writes rather
// than an opening of the whole document. Whatever libqpdf might read another
// way (an object in an object stream, a free entry, a number written with another
// generation, an object that is not where its entry says, a stream whose
// data is not followed by "endstream") is refused here and left to a full
// opening of the revision.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_range_source.h"

namespace korvane::pdf {

struct WrittenSection {
    // The in-use entries it writes, by object, with their offsets as written.
    std::vector<std::pair<QPDFObjGen, std::int64_t>> objects;
    QPDFObjectHandle trailer;
};

// An object parsed from the file into a document, not yet put in place.
struct WrittenObject {
    QPDFObjGen object;
    QPDFObjectHandle value;  // a stream's dictionary, for a stream
    bool stream = false;
    std::int64_t dataOffset = 0;  // where a stream's data starts in the file
    bool unended = false;  // its value reaches the next object written
};

class RevisionReader {
public:
    RevisionReader(const std::string &path, std::int64_t headerOffset);

    // Reads no further than `end`: the end of the revision being read.
    void Limit(std::int64_t end);
    // The table at `offset` (in the file), its trailer's references read
    // through `context` (a document that outlives the trailer); null when it
    // is not a plain table.
    std::optional<WrittenSection> Table(QPDF &context, std::int64_t offset);
    // The same for a cross-reference stream whose entries all name objects
    // written whole in the file (none in an object stream), its data
    // decoded by libqpdf's filters and exactly the entries its /Index names;
    // its dictionary is the trailer.
    std::optional<WrittenSection> Stream(QPDF &context, std::int64_t offset);
    // The object its entry places at `offset` (as written), parsed into
    // `qpdf`; null when it is not read there as libqpdf would read it. It
    // is read within its extent (up to the next place the last section read
    // names, or that section's start), and said to be unended when it reaches it.
    std::optional<WrittenObject> Parse(QPDF &qpdf, QPDFObjGen object, std::int64_t offset);
    // Puts the objects in place: every other object first, then each stream
    // with the data its /Length gives, as a /Length may be one of them.
    // False when a stream's data is not followed by "endstream"; the
    // document is then part way and must be let go.
    bool Install(QPDF &qpdf, const std::vector<WrittenObject> &objects);
    // The same object for `qpdf` as Parse would give it, copied from one
    // parsed (and installed) into another document: each reference names
    // its number in `qpdf`, and every value is a copy of its own.
    WrittenObject Copy(QPDF &qpdf, const WrittenObject &parsed) const;

private:
    std::string path_;
    std::int64_t headerOffset_;
    std::int64_t end_ = 0;
    std::shared_ptr<FileRangeSource> source_;
    // Where objects were counted within end_: read again for the other
    // document, their values are not counted twice.
    std::set<std::int64_t> counted_;
    // Where the last section read places objects, and where it starts (in the file).
    std::set<std::int64_t> starts_;
    void Starts(const WrittenSection &section, std::int64_t offset);
};

// Puts `value` (direct) in place of `object` in `qpdf`; a stream is made
// under a number of its own and swapped into place, and that number is left
// as no object (a stream made under `object` itself is in place already).
void ReplaceObject(QPDF &qpdf, QPDFObjGen object, QPDFObjectHandle value);

}  // namespace korvane::pdf
