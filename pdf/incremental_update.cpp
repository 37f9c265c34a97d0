/*
 * Produces the text that closes an incremental update: a trailer that points back to the previous
 * section, and a cross-reference table or stream for the objects written. FirstNewObjectNumber
 * gives the first free number, and the caller advances it as it adds objects and notes their
 * offsets. CrossReferenceSection comes last, since it needs those offsets and the final count. The
 * offsets sit in a map sorted by object number, which the grouping into runs depends on.
 */
#include "incremental_update.h"

#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cstdio>

#include "file_range_source.h"
#include "pdf_error.h"

namespace korvane::pdf {
namespace {

std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    QUtil::initializeWithRandomBytes(reinterpret_cast<unsigned char *>(bytes.data()), count);
    return bytes;
}

// /ID with the original's first element and a new second one.
QPDFObjectHandle NewId(QPDFObjectHandle trailer) {
    QPDFObjectHandle id = trailer.getKey("/ID");
    // The first element is kept only from a two-element array that starts with a string; otherwise
    // both elements are new random strings.
    QPDFObjectHandle first = id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString()
                                 ? id.getArrayItem(0)
                                 : QPDFObjectHandle::newString(RandomBytes(16));
    return QPDFObjectHandle::newArray({first, QPDFObjectHandle::newString(RandomBytes(16))});
}

// Runs of consecutive object numbers, as /Index pairs or table subsections.
std::vector<std::pair<int, int>> Runs(const std::vector<QPDFObjGen> &objects) {
    // Needs ascending numbers, as the map's keys give them: 4, 5, 6, 9 become (4, 3) and (9, 1).
    std::vector<std::pair<int, int>> runs;
    for (QPDFObjGen og : objects) {
        if (!runs.empty() && runs.back().first + runs.back().second == og.getObj()) ++runs.back().second;
        else runs.push_back({og.getObj(), 1});
    }
    return runs;
}

}  // namespace

std::string LineEndAfter(Document &document) {
    const std::int64_t base = document.size();
    FileRangeSource source(document.path(), base);
    // Starting from a newline makes an empty document need no line end. Otherwise the last byte
    // decides, so that what is appended starts on a line of its own.
    char last = '\n';
    if (base > 0) {
        source.seek(base - 1, SEEK_SET);
        source.read(&last, 1);
    }
    return last != '\n' && last != '\r' ? "\n" : "";
}

QPDFObjectHandle Reference(QPDF &qpdf, QPDFObjGen og) {
    std::string text = "[";
    text += og.unparse(' ');
    text += " R]";
    // The reference is parsed as an array's only item, "[4 0 R]" for object 4 generation 0, and
    // then taken out.
    return QPDFObjectHandle::parse(&qpdf, text).getArrayItem(0);
}


QPDFObjectHandle NewTrailer(QPDF &qpdf, long long size, long long prev) {
    QPDFObjectHandle old = qpdf.getTrailer();
    // Started empty rather than copied: the old trailer may be a cross-reference stream's
    // dictionary, whose /W, /Index and /Length describe the old data.
    QPDFObjectHandle trailer = QPDFObjectHandle::newDictionary();
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
    trailer.replaceKey("/Root", old.getKey("/Root"));
    if (old.hasKey("/Info")) trailer.replaceKey("/Info", old.getKey("/Info"));
    trailer.replaceKey("/Prev", QPDFObjectHandle::newInteger(prev));
    trailer.replaceKey("/ID", NewId(old));
    return trailer;
}

std::string CrossReferenceSection(Document &document, QPDF &qpdf, const std::map<QPDFObjGen, long long> &offsets,
                                  int &next, long long xrefOffset) {
    const long long prev = document.lastStartXref();
    std::string text;
    if (document.lastSectionIsStream()) {
        // The stream is an object too, so it takes its number before /Size is set. With `next` at
        // 12 it becomes object 12 and /Size is 13; a table takes no number and /Size stays 12. The
        // caller sees the advance through the reference.
        const QPDFObjGen self(next++, 0);
        text = XrefStream(offsets, self, xrefOffset, NewTrailer(qpdf, next, prev));
    } else {
        text = XrefTable(offsets, NewTrailer(qpdf, next, prev));
    }
    // `xrefOffset` must be the position in the finished file where this text begins, since readers
    // go there from startxref.
    return text + "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
}

std::string XrefTable(const std::map<QPDFObjGen, long long> &offsets, QPDFObjectHandle trailer) {
    std::vector<QPDFObjGen> numbers;
    for (const auto &entry : offsets) numbers.push_back(entry.first);
    std::string text = "xref\n";
    // Runs over all subsections without restarting, in step with `numbers`.
    std::size_t at = 0;
    for (auto [start, count] : Runs(numbers)) {
        text += std::to_string(start) + " " + std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i, ++at) {
            char entry[32];
            // Each entry is exactly 20 bytes, the space before the newline included, because
            // readers find entries by multiplying. Offset 1234 is written as 0000001234.
            std::snprintf(entry, sizeof entry, "%010lld %05d n \n", offsets.at(numbers[at]), numbers[at].getGen());
            text += entry;
        }
    }
    return text + "trailer\n" + trailer.unparse() + "\n";
}

std::string XrefStream(std::map<QPDFObjGen, long long> offsets, QPDFObjGen self, long long selfOffset,
                       QPDFObjectHandle trailer) {
    // The stream lists itself as well. `offsets` was taken by value, so the caller's map doesn't
    // gain this entry.
    offsets[self] = selfOffset;
    std::vector<QPDFObjGen> numbers;
    long long largest = 0;
    for (const auto &[og, offset] : offsets) {
        numbers.push_back(og);
        largest = std::max(largest, offset);
    }
    // Offsets up to 4294967295 fit in 4 bytes; from 4294967296 on, every row uses 8.
    const int width = largest >> 32 ? 8 : 4;
    std::string data;
    for (QPDFObjGen og : numbers) {
        // A row is the type 1 (an object at a plain offset), the offset and a two-byte generation,
        // high bytes first. At width 4, offset 0x12345 becomes 00 01 23 45. The widths must match
        // /W below.
        data += '\1';
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            data += static_cast<char>((offsets[og] >> shift) & 0xFF);
        data += static_cast<char>((og.getGen() >> 8) & 0xFF);
        data += static_cast<char>(og.getGen() & 0xFF);
    }
    QPDFObjectHandle index = QPDFObjectHandle::newArray();
    for (auto [start, count] : Runs(numbers)) {
        index.appendItem(QPDFObjectHandle::newInteger(start));
        index.appendItem(QPDFObjectHandle::newInteger(count));
    }
    trailer.replaceKey("/Type", QPDFObjectHandle::newName("/XRef"));
    trailer.replaceKey("/W", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(1),
                                                         QPDFObjectHandle::newInteger(width),
                                                         QPDFObjectHandle::newInteger(2)}));
    trailer.replaceKey("/Index", index);
    // Counts the rows alone, not the newline before endstream. No /Filter is set, so the data is
    // written as it stands.
    trailer.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
    return self.unparse(' ') + " obj\n" + trailer.unparse() + "\nstream\n" + data + "\nendstream\nendobj\n";
}

// New objects are numbered from /Size; past any object a damaged /Size
// would not count, so that none is replaced by mistake. Room is left for the
// few objects an update adds.
int FirstNewObjectNumber(QPDF &qpdf, const std::string &path) {
    constexpr long long kLargest = 8388607;  // the largest object number readers must take
    QPDFObjectHandle size = qpdf.getTrailer().getKey("/Size");
    // A missing /Size counts as 0, and the cross-reference table then supplies the number.
    long long next = size.isInteger() ? size.getIntValue() : 0;
    if (next < 0 || next > kLargest)
        throw PdfError(path + ": the trailer's /Size (" + std::to_string(next) + ") is out of range", PdfError::Kind::kRefused);
    // If /Size says 10 but object 14 exists, the result is 15.
    for (const auto &entry : qpdf.getXRefTable()) next = std::max<long long>(next, entry.first.getObj() + 1LL);
    // The highest number let through is 8388599.
    if (next > kLargest - 8)
        throw PdfError(path + ": its object numbers leave no room for a signature's objects", PdfError::Kind::kRefused);
    return static_cast<int>(next);
}

}  // namespace korvane::pdf
