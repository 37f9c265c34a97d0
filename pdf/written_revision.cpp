/*
 * Reads what one revision of a PDF wrote, straight from the file, and puts its objects into a
 * QPDF. Limit sets where the revision ends; Table or Stream then reads its cross-reference section
 * and records where objects start, which Parse uses to bound each object it reads. Install puts
 * parsed objects into a document, and Copy makes values for another one. The readers accept only
 * plain forms and return nothing for the rest, which is left to libqpdf, so a result means that
 * the section or object was fully understood.
 */
#include "written_revision.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "pdf_error.h"
#include "pdf_tokens.h"

namespace korvane::pdf {
namespace {

// A stream's data, read from the file when it is asked for.
class FileStreamData : public QPDFObjectHandle::StreamDataProvider {
public:
    FileStreamData(std::string path, std::int64_t offset, std::int64_t length)
        : path_(std::move(path)), offset_(offset), length_(length) {}

    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override {
        // Opens the file anew for each request, so the data can be read whatever range the
        // reader's shared source is limited to at that time.
        FileRangeSource source(path_, offset_ + length_);
        source.seek(offset_, SEEK_SET);
        char chunk[16384];
        for (std::int64_t left = length_; left > 0;) {
            const std::size_t got =
                source.read(chunk, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk)));
            // The file ended early; what was read so far has been passed on.
            if (got == 0) break;
            pipeline->write(reinterpret_cast<unsigned char *>(chunk), got);
            left -= static_cast<std::int64_t>(got);
        }
        // libqpdf expects a provider to finish the pipeline, also when there was no data.
        pipeline->finish();
    }

private:
    std::string path_;
    std::int64_t offset_, length_;
};

// A direct value copied for `qpdf`, described as parsed there, so that a
// value of the wrong type warns through `qpdf` as a parsed one does.
QPDFObjectHandle CopyValue(QPDF &qpdf, QPDFObjectHandle value, const std::string &description) {
    QPDFObjectHandle copy;
    switch (value.getTypeCode()) {
    case ::ot_boolean: copy = QPDFObjectHandle::newBool(value.getBoolValue()); break;
    case ::ot_integer: copy = QPDFObjectHandle::newInteger(value.getIntValue()); break;
    // Passed on as text, so the digits stay as they were written.
    case ::ot_real: copy = QPDFObjectHandle::newReal(value.getRealValue()); break;
    case ::ot_string: copy = QPDFObjectHandle::newString(value.getStringValue()); break;
    case ::ot_name: copy = QPDFObjectHandle::newName(value.getName()); break;
    case ::ot_array: {
        std::vector<QPDFObjectHandle> items = value.getArrayAsVector();
        // A reference becomes a reference to the same number in `qpdf` and is not followed, so
        // objects that point at each other cause no endless recursion.
        for (QPDFObjectHandle &item : items)
            item = item.isIndirect() ? qpdf.getObject(item.getObjGen()) : CopyValue(qpdf, item, description);
        copy = QPDFObjectHandle::newArray(items);
        break;
    }
    case ::ot_dictionary: {
        std::map<std::string, QPDFObjectHandle> items = value.getDictAsMap();
        for (auto &[key, item] : items)
            item = item.isIndirect() ? qpdf.getObject(item.getObjGen()) : CopyValue(qpdf, item, description);
        copy = QPDFObjectHandle::newDictionary(items);
        break;
    }
    case ::ot_null: copy = QPDFObjectHandle::newNull(); break;
    // Streams come here too: their dictionary is copied as a plain value, and their data is
    // described by offsets in WrittenObject.
    default: throw std::logic_error(std::string("a parsed object holds a value of type ") + value.getTypeName());
    }
    copy.setObjectDescription(&qpdf, description);
    return copy;
}

}  // namespace

void ReplaceObject(QPDF &qpdf, QPDFObjGen object, QPDFObjectHandle value) {
    if (!value.isStream()) {
        qpdf.replaceObject(object, value);
        return;
    }
    // A stream in libqpdf is always an indirect object, and replaceObject refuses an indirect
    // handle, so the stream is moved by a swap. Made as 57 and wanted as 12: 12 is set to null,
    // the two are swapped, and 57 ends as null.
    const QPDFObjGen made = value.getObjGen();
    if (made == object) return;  // made under the number it takes: nothing held it
    qpdf.replaceObject(object, QPDFObjectHandle::newNull());
    qpdf.swapObjects(object, made);
    qpdf.replaceObject(made, QPDFObjectHandle::newNull());
}

// The source's range ends at 0 at first, so Limit must be called before anything can be read.
RevisionReader::RevisionReader(const std::string &path, std::int64_t headerOffset)
    : path_(path), headerOffset_(headerOffset), source_(std::make_shared<FileRangeSource>(path, 0)) {}

void RevisionReader::Limit(std::int64_t end) {
    end_ = end;
    source_->SetLimit(end);
    // Offsets noted for the former range say nothing about the new one.
    counted_.clear();
}

void RevisionReader::Starts(const WrittenSection &section, std::int64_t offset) {
    // `offset` is a position in the file, while the entries count from the PDF header, hence the
    // addition. The section itself is a start as well, since it bounds an object written just
    // before it.
    starts_ = {offset};
    for (const auto &[og, at] : section.objects) starts_.insert(headerOffset_ + at);
}

std::optional<WrittenSection> RevisionReader::Table(QPDF &context, std::int64_t offset) {
    try {
        TokenReader reader(source_, &context, path_ + ": a cross-reference table", end_);
        reader.Seek(offset);
        if (!TokenReader::IsWord(reader.Next(), "xref")) return std::nullopt;
        WrittenSection section;
        std::set<int> numbers;
        // The callback's false ends in a refusal of the whole table: for a number listed twice,
        // for a freed object other than number 0, and for number 0 in use.
        const bool read = ReadTableEntries(reader, [&](int number, std::int64_t at, int generation, bool inUse) {
            if (!numbers.insert(number).second) return false;
            if (!inUse && number == 0) return true;  // the head of the free list
            if (!inUse || number == 0) return false;
            section.objects.emplace_back(QPDFObjGen(number, generation), at);
            return true;
        });
        if (!read) return std::nullopt;
        section.trailer = reader.Object();
        // A hybrid file's stream, or an /ID read through a reference, is
        // left to libqpdf.
        if (!section.trailer.isDictionary() || section.trailer.hasKey("/XRefStm") ||
            section.trailer.getKey("/ID").isIndirect())
            return std::nullopt;
        // Object numbers must lie below /Size: with /Size 12 the highest allowed is 11.
        const std::optional<std::int64_t> size = BoundedInteger(section.trailer.getKey("/Size"), 0x7FFFFFFF);
        if (!size) return std::nullopt;
        for (const auto &[og, at] : section.objects)
            if (og.getObj() >= *size) return std::nullopt;
        std::sort(section.objects.begin(), section.objects.end());
        Starts(section, offset);
        // The entries are in order of object number here, whatever order the table had.
        return section;
    } catch (const std::exception &) {
        // Tokens that cannot be parsed end here as well, so malformed input gives no result
        // instead of an error.
        return std::nullopt;
    }
}

namespace {

// Whether a value holds a reference anywhere in it.
bool HoldsReference(QPDFObjectHandle value, std::size_t depth = 0) {
    if (value.isIndirect()) return true;
    // Nested too deeply to look through: answered as if it held a reference, so that the caller
    // declines it.
    if (depth > 32) return true;
    if (value.isArray()) {
        for (QPDFObjectHandle &item : value.getArrayAsVector())
            if (HoldsReference(item, depth + 1)) return true;
    } else if (value.isDictionary()) {
        for (auto &[key, item] : value.getDictAsMap())
            if (HoldsReference(item, depth + 1)) return true;
    }
    return false;
}

// A cross-reference stream larger than this is left to libqpdf.
constexpr std::int64_t kLargestXrefStream = 64 << 20;

}  // namespace

std::optional<WrittenSection> RevisionReader::Stream(QPDF &context, std::int64_t offset) {
    try {
        TokenReader reader(source_, &context, path_ + ": a cross-reference stream", end_);
        reader.Seek(offset);
        reader.ObjectHeader();
        QPDFObjectHandle keys = reader.Object();
        if (!keys.isDictionary() || !keys.getKey("/Type").isNameAndEquals("/XRef") ||
            !TokenReader::IsWord(reader.Next(), "stream"))
            return std::nullopt;
        // What decides the entries is written in place, as libqpdf reads it.
        for (const char *key : {"/Length", "/Filter", "/DecodeParms", "/W", "/Index", "/Size"})
            if (HoldsReference(keys.getKey(key))) return std::nullopt;
        if (keys.hasKey("/XRefStm") || keys.getKey("/ID").isIndirect()) return std::nullopt;
        char c = 0;
        // Read from the source directly, since a token reader would skip white space that belongs
        // to the data. After "stream" either LF or CR LF must follow; a lone CR is declined.
        if (reader.source().read(&c, 1) != 1) return std::nullopt;
        if (c == '\r' && (reader.source().read(&c, 1) != 1 || c != '\n')) return std::nullopt;
        if (c != '\n') return std::nullopt;
        const std::int64_t data = reader.Tell();
        // Bounded by what is left of the revision, so the buffer below cannot be sized by an
        // invented length.
        const std::optional<std::int64_t> length =
            BoundedInteger(keys.getKey("/Length"), std::min(kLargestXrefStream, end_ - data));
        if (!length) return std::nullopt;
        std::string raw(static_cast<std::size_t>(*length), '\0');
        if (reader.source().read(raw.data(), raw.size()) != raw.size()) return std::nullopt;
        // Confirms /Length: if it were wrong, the next words would not be these two.
        if (!TokenReader::IsWord(reader.Next(), "endstream") || !TokenReader::IsWord(reader.Next(), "endobj"))
            return std::nullopt;

        const std::optional<std::array<int, 3>> widths = CrossReferenceWidths(keys);
        if (!widths) return std::nullopt;
        const std::array<int, 3> &w = *widths;
        const std::size_t row = static_cast<std::size_t>(w[0] + w[1] + w[2]);
        const std::optional<std::int64_t> size = BoundedInteger(keys.getKey("/Size"), 0x7FFFFFFF);
        // Without a second field the entries have no offsets, and rows of no width could not be
        // counted.
        if (row == 0 || w[1] == 0 || !size) return std::nullopt;
        std::vector<std::pair<std::int64_t, std::int64_t>> index;
        QPDFObjectHandle given = keys.getKey("/Index");
        // Without /Index the entries run from 0 up to /Size.
        if (given.isNull()) {
            index.emplace_back(0, *size);
        } else {
            if (!given.isArray() || given.getArrayNItems() < 2 || given.getArrayNItems() % 2 != 0) return std::nullopt;
            for (int i = 0; i < given.getArrayNItems(); i += 2) {
                const auto first = BoundedInteger(given.getArrayItem(i), 0x7FFFFFFF);
                const auto count = BoundedInteger(given.getArrayItem(i + 1), 0x7FFFFFFF);
                // Summed in 64 bits, so the test itself cannot overflow, and each object number
                // fits an int later.
                if (!first || !count || *first + *count > 0x7FFFFFFF) return std::nullopt;
                index.emplace_back(*first, *count);
            }
        }

        // Decoded in a document of its own, by the filters its keys name.
        QPDF scratch;
        scratch.emptyPDF();
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch, raw);
        QPDFObjectHandle decoding = QPDFObjectHandle::newDictionary();
        // The values are carried over as text because handles belong to one document. They were
        // shown above to hold no references, so they mean the same in `scratch`.
        for (const char *key : {"/Filter", "/DecodeParms"})
            if (keys.hasKey(key)) decoding.replaceKey(key, QPDFObjectHandle::parse(&scratch, keys.getKey(key).unparse()));
        stream.replaceDict(decoding);
        // Lossy image filters are not decoded at this level. A filter that cannot be applied
        // throws, which ends as no result.
        const std::shared_ptr<Buffer> decoded = stream.getStreamData(qpdf_dl_specialized);
        std::size_t rows = 0;
        for (const auto &[first, count] : index) rows += static_cast<std::size_t>(count);
        // The size must match exactly: /Index [0 1 10 2] gives 3 rows, for objects 0, 10 and 11,
        // so rows of 4 bytes need 12 bytes. This also keeps the reads in `field` within the
        // buffer.
        if (decoded->getSize() != rows * row) return std::nullopt;

        const unsigned char *bytes = decoded->getBuffer();
        // Big-endian: the bytes 01 F4 give 1 * 256 + 244 = 500. A width of 0 gives 0.
        auto field = [bytes](std::size_t at, int width) {
            std::uint64_t value = 0;
            for (int i = 0; i < width; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
            return value;
        };
        WrittenSection section;
        std::set<std::int64_t> numbers;
        std::size_t at = 0;
        for (const auto &[first, count] : index)
            for (std::int64_t i = 0; i < count; ++i, at += row) {
                const std::int64_t number = first + i;
                // A first width of 0 means type 1, an object in use, by the PDF standard. With /W
                // [1 2 1], the row 01 01 F4 00 is an object in use at 500 with generation 0.
                const std::uint64_t type = w[0] == 0 ? 1 : field(at, w[0]);
                const std::uint64_t place = field(at + static_cast<std::size_t>(w[0]), w[1]);
                const std::uint64_t generation = field(at + static_cast<std::size_t>(w[0] + w[1]), w[2]);
                if (!numbers.insert(number).second) return std::nullopt;
                if (type == 0 && number == 0) continue;  // the head of the free list
                // Freed objects and objects inside object streams are declined, and the whole
                // section with them.
                if (type != 1 || number == 0 || generation > 65535 ||
                    place > static_cast<std::uint64_t>(end_))
                    return std::nullopt;
                section.objects.emplace_back(QPDFObjGen(static_cast<int>(number), static_cast<int>(generation)),
                                             static_cast<std::int64_t>(place));
            }
        section.trailer = keys;
        for (const auto &[og, written] : section.objects)
            if (og.getObj() >= *size) return std::nullopt;
        std::sort(section.objects.begin(), section.objects.end());
        Starts(section, offset);
        return section;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

namespace {

// Narrows a source's range while it lives.
class Narrowed {
public:
    Narrowed(FileRangeSource &source, std::int64_t end, std::int64_t restored)
        : source_(source), restored_(restored) {
        // The destructor restores the range on every way out of Parse, exceptions included;
        // otherwise later reads would stop at this object's end.
        source_.SetLimit(end);
    }
    Narrowed(const Narrowed &) = delete;
    Narrowed &operator=(const Narrowed &) = delete;
    ~Narrowed() { source_.SetLimit(restored_); }

private:
    FileRangeSource &source_;
    std::int64_t restored_;
};

}  // namespace

// `offset` counts from the PDF header, as the cross-reference entries do.
std::optional<WrittenObject> RevisionReader::Parse(QPDF &qpdf, QPDFObjGen object, std::int64_t offset) {
    try {
        TokenReader reader(source_, &qpdf, path_ + ": an object", end_);
        if (offset < 0 || offset > end_ - headerOffset_) return std::nullopt;
        // The object may reach up to the next recorded start: with starts at 100, 250 and 400, the
        // one at 100 is read up to 250. The last is bounded by the revision's end.
        const auto next = starts_.upper_bound(headerOffset_ + offset);
        const std::int64_t extent = next == starts_.end() ? end_ : std::min(*next, end_);
        const Narrowed narrowed(*source_, extent, end_);
        reader.Seek(headerOffset_ + offset);
        const std::int64_t number = reader.Integer("an object number", 0x7FFFFFFF);
        const std::int64_t generation = reader.Integer("a generation number", 65535);
        // The header in the file must name the object that was asked for; an entry that points at
        // another one is declined.
        if (number != object.getObj() || generation != object.getGen()) return std::nullopt;
        reader.Expect("obj");
        // Tells the reader whether this offset was parsed before in the current range, so a
        // repeated parse can be treated differently from a first one.
        WrittenObject written{object, reader.Object(counted_.count(offset) > 0)};
        counted_.insert(offset);
        // Read on, its bytes could be more than these: it is kept as read
        // here, and said to be read differently.
        written.unended = reader.Tell() >= extent;
        // The object's whole value is a reference to another object; this is declined.
        if (written.value.isIndirect()) return std::nullopt;
        if (!TokenReader::IsWord(reader.Next(), "stream")) return written;
        if (!written.value.isDictionary()) return std::nullopt;
        char c = 0;
        if (reader.source().read(&c, 1) != 1) return std::nullopt;
        if (c == '\r' && (reader.source().read(&c, 1) != 1 || c != '\n')) return std::nullopt;
        if (c != '\n') return std::nullopt;
        written.stream = true;
        // Just the start of the data is noted. Its length is settled in Install, since /Length may
        // refer to an object not yet installed.
        written.dataOffset = reader.Tell();
        return written;
    } catch (const PdfError &e) {
        if (e.kind() == PdfError::Kind::kRefused) throw;  // libqpdf would build it all the same
        return std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool RevisionReader::Install(QPDF &qpdf, const std::vector<WrittenObject> &objects) {
    // Plain objects go in first, so that a stream's /Length given as a reference resolves to the
    // value this revision wrote.
    for (const WrittenObject &written : objects)
        if (!written.stream) qpdf.replaceObject(written.object, written.value);
    try {
        for (const WrittenObject &written : objects) {
            if (!written.stream) continue;
            const std::optional<std::int64_t> length =
                BoundedInteger(QPDFObjectHandle(written.value).getKey("/Length"), end_ - written.dataOffset);
            // By now the plain objects, and perhaps some streams, are in `qpdf`: after false the
            // document is partly changed.
            if (!length) return false;
            TokenReader reader(source_, nullptr, path_ + ": a stream", end_);
            // The data must be followed by "endstream" at the place /Length gives, or the length
            // is not believed.
            reader.Seek(written.dataOffset + *length);
            if (!TokenReader::IsWord(reader.Next(), "endstream")) return false;
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf);
            stream.replaceStreamData(std::make_shared<FileStreamData>(path_, written.dataOffset, *length),
                                     QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            // Set after the data, because replaceStreamData changes /Filter, /DecodeParms and
            // /Length in the dictionary, and the stream must keep them as written.
            stream.replaceDict(written.value);
            ReplaceObject(qpdf, written.object, stream);
        }
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

WrittenObject RevisionReader::Copy(QPDF &qpdf, const WrittenObject &parsed) const {
    // Carries over the number, the data offset and the flags; the value is then replaced, so that
    // the two documents share no handles.
    WrittenObject copy = parsed;
    // Installed, the value is the object itself: its own value is copied.
    copy.value = CopyValue(qpdf, parsed.value, path_ + ": an object");
    return copy;
}

}  // namespace korvane::pdf
