#include "pdf_document.h"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <set>
#include <tuple>
#include <sys/stat.h>

#include "document_members.h"
#include "field_tree.h"
#include "file_range_source.h"
#include "hybrid_sections.h"
#include "page_tree.h"
#include "pdf_tokens.h"
#include "revision_roles.h"
#include "written_revision.h"

namespace korvane::pdf {
namespace {

std::int64_t FileSize(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw PdfError("cannot read " + path);
    return static_cast<std::int64_t>(st.st_size);
}

// Positioned on "startxref" by InputSource::findLast when the word is one.
class StartXrefFinder : public InputSource::Finder {
public:
    explicit StartXrefFinder(TokenReader &reader) : reader_(reader) {}
    bool check() override { return TokenReader::IsWord(reader_.Next(), "startxref"); }

private:
    TokenReader &reader_;
};

// One cross-reference section, read by its syntax to learn where it and its
// revision end.
struct Section {
    Revision revision;
    QPDFObjectHandle trailer;
    bool hasEof = false;  // "startxref N %%EOF" follows (a linearized file's first-page section may lack it)
    std::int64_t streamData = 0;  // a cross-reference stream's: where its data starts
};

class SectionReader {
public:
    // Offsets in entries may not exceed `largest` (the file's size).
    SectionReader(TokenReader &reader, std::int64_t largest) : reader_(reader), largest_(largest) {}

    // The value the last "startxref" gives, as written.
    std::int64_t LastStartXref(std::int64_t size) {
        StartXrefFinder finder(reader_);
        const std::int64_t from = std::max<std::int64_t>(0, size - 1024);
        // check() leaves the source after the word.
        if (!reader_.source().findLast("startxref", from, 0, finder)) reader_.Fail("there is no startxref");
        return reader_.Integer("the startxref offset");
    }

    Section Read(std::int64_t offset) {
        Section section;
        section.revision.xrefOffset = offset;
        reader_.Seek(offset);
        const TokenReader::Token first = reader_.Next();
        if (TokenReader::IsWord(first, "xref")) {
            SkipTable();
            section.trailer = reader_.Object();
        } else if (first.getType() == QPDFTokenizer::tt_integer) {
            section.revision.xrefStream = true;
            reader_.Integer("a generation number", 65535);
            reader_.Expect("obj");
            section.trailer = reader_.Object();
            section.streamData = SkipStreamData(section.trailer);
            reader_.Expect("endstream");
            reader_.Expect("endobj");
        } else {
            reader_.Fail("no cross-reference section at offset " + std::to_string(offset));
        }
        if (!section.trailer.isDictionary()) reader_.Fail("a trailer is not a dictionary");
        const std::int64_t afterTrailer = reader_.Tell();
        if (!TokenReader::IsWord(reader_.Next(), "startxref")) {
            reader_.Seek(afterTrailer);
            return section;
        }
        reader_.Integer("a startxref offset");
        ReadEof(section.revision);
        section.hasEof = true;
        return section;
    }

private:
    void SkipTable() {
        for (;;) {
            const TokenReader::Token token = reader_.Next();
            if (TokenReader::IsWord(token, "trailer")) return;
            if (token.getType() != QPDFTokenizer::tt_integer) reader_.Fail("a cross-reference table is damaged");
            const std::int64_t count = reader_.Integer("a subsection's count");
            if (SkipStandardEntries(count)) continue;
            for (std::int64_t i = 0; i < count; ++i) {
                reader_.Integer("an entry's offset");
                reader_.Integer("an entry's generation", 65535);
                const TokenReader::Token kind = reader_.Next();
                if (!TokenReader::IsWord(kind, "n") && !TokenReader::IsWord(kind, "f"))
                    reader_.Fail("a cross-reference entry is damaged");
            }
        }
    }
    // Entries written as the format has them, 20 bytes each ("nnnnnnnnnn
    // ggggg n" and a two-byte end of line), read as one block; false, with
    // nothing read, when one is written otherwise (it is then read token by
    // token, which reads these the same way).
    bool SkipStandardEntries(std::int64_t count) {
        InputSource &source = reader_.source();
        const std::int64_t start = reader_.Tell();
        char c = 0;
        while (source.read(&c, 1) == 1 && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0')) {
        }
        const std::int64_t first = reader_.Tell() - 1;
        auto fail = [&] {
            reader_.Seek(start);
            return false;
        };
        if (count <= 0 || count > std::int64_t{1} << 24) return fail();
        reader_.Seek(first);
        std::string block;
        constexpr std::int64_t kEntriesAtOnce = 2048;
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t take = std::min(kEntriesAtOnce, count - done);
            block.resize(static_cast<std::size_t>(take * 20));
            if (source.read(block.data(), block.size()) != block.size()) return fail();
            for (std::int64_t i = 0; i < take; ++i)
                if (!StandardEntry(block.data() + i * 20)) return fail();
            done += take;
        }
        return true;
    }
    bool StandardEntry(const char *entry) const {
        auto digits = [&](int from, int to, std::int64_t &value) {
            value = 0;
            for (int i = from; i < to; ++i) {
                if (entry[i] < '0' || entry[i] > '9') return false;
                value = value * 10 + (entry[i] - '0');
            }
            return true;
        };
        std::int64_t offset = 0, generation = 0;
        const bool eol = (entry[18] == ' ' && (entry[19] == '\n' || entry[19] == '\r')) ||
                         (entry[18] == '\r' && entry[19] == '\n');
        return digits(0, 10, offset) && entry[10] == ' ' && digits(11, 16, generation) && entry[16] == ' ' &&
               (entry[17] == 'n' || entry[17] == 'f') && eol && offset <= largest_ && generation <= 65535;
    }
    std::int64_t SkipStreamData(QPDFObjectHandle dictionary) {
        reader_.Expect("stream");
        char c = 0;
        InputSource &source = reader_.source();
        if (source.read(&c, 1) == 1 && c == '\r' && source.read(&c, 1) == 1 && c != '\n') source.seek(-1, SEEK_CUR);
        const std::optional<std::int64_t> length =
            dictionary.isDictionary() ? BoundedInteger(dictionary.getKey("/Length"), std::int64_t{1} << 40)
                                      : std::nullopt;
        if (!length) reader_.Fail("a cross-reference stream has no usable /Length");
        const std::int64_t data = reader_.Tell();
        reader_.Seek(data + *length);
        return data;
    }
    void ReadEof(Revision &revision) {
        TokenReader::Token token = reader_.Next(true);
        while (token.getType() == QPDFTokenizer::tt_space) token = reader_.Next(true);
        if (token.getType() != QPDFTokenizer::tt_comment || token.getValue().rfind("%%EOF", 0) != 0)
            reader_.Fail("\"%%EOF\" is missing after a cross-reference section");
        revision.eofEnd = reader_.Tell();
        reader_.SkipEndOfLine();
        revision.end = reader_.Tell();
    }

    TokenReader &reader_;
    std::int64_t largest_;
};

// /L of the linearization dictionary when the file's first object is one.
std::optional<std::int64_t> LinearizedLength(TokenReader &reader, std::int64_t header, std::int64_t size) {
    try {
        reader.Seek(header);
        reader.Next(true);  // the header comment
        TokenReader::Token token = reader.Next(true);
        while (token.getType() == QPDFTokenizer::tt_space || token.getType() == QPDFTokenizer::tt_comment)
            token = reader.Next(true);
        if (token.getType() != QPDFTokenizer::tt_integer) return std::nullopt;
        reader.Integer("a generation number", 65535);
        reader.Expect("obj");
        QPDFObjectHandle first = reader.Object();
        if (!first.isDictionary() || !first.hasKey("/Linearized")) return std::nullopt;
        return BoundedInteger(first.getKey("/L"), size);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::string TextOf(QPDFObjectHandle dictionary, const char *key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isString()) return value.getUTF8Value();
    if (value.isName()) return value.getName();
    return {};
}

// A terminal signature field as the document shows it now; what the
// signature itself says is read afterwards from the bytes it signs.
SignatureField FieldAsShown(QPDFObjectHandle field, const std::string &name, std::int64_t size) {
    SignatureField result;
    result.name = name;
    result.field = field.getObjGen();
    QPDFObjectHandle value = field.getKey("/V");
    if (value.isNull()) {
        // A value that cannot be read is a signature that cannot be checked.
        if (value.isIndirect()) {
            result.hasValue = result.isSigned = true;
            result.value = value.getObjGen();
            result.problem = "its signature dictionary cannot be read";
            result.onlyLooksSigned = true;
        }
        return result;
    }
    result.hasValue = true;
    result.value = value.getObjGen();
    // Any value but a placeholder (a /Contents of zeros) is a signature, one
    // that must verify: a field that only looks signed is listed as one
    // that does not.
    result.isSigned = HoldsSignature(value);
    if (!value.isDictionary()) {
        result.problem = "its value is not a signature dictionary";
        result.onlyLooksSigned = true;
        return result;
    }
    result.signingTime = TextOf(value, "/M");
    result.reason = TextOf(value, "/Reason");
    result.location = TextOf(value, "/Location");
    result.contactInfo = TextOf(value, "/ContactInfo");
    result.signerName = TextOf(value, "/Name");
    result.subFilter = TextOf(value, "/SubFilter");
    QPDFObjectHandle range = value.getKey("/ByteRange");
    QPDFObjectHandle contents = value.getKey("/Contents");
    if (contents.isString()) result.contents = contents.getStringValue();
    bool numbers = range.isArray() && range.getArrayNItems() == 4;
    for (int i = 0; numbers && i < 4; ++i) numbers = range.getArrayItem(i).isInteger();
    if (result.isSigned && !contents.isString()) result.problem = "its /Contents is not a string";
    else if (result.isSigned && !numbers) result.problem = "its /ByteRange is not four integers";
    result.onlyLooksSigned = !result.problem.empty();
    if (!numbers) return result;
    long long raw[4];
    for (int i = 0; i < 4; ++i) raw[i] = range.getArrayItem(i).getIntValue();
    const bool inFile =
        std::none_of(raw, raw + 4, [&](long long n) { return n < 0 || n > size; }) && raw[3] <= size - raw[2];
    // Shown as written when the sum of two cannot overflow, checked by the
    // caller; kept only when they lie in the file.
    if (std::all_of(raw, raw + 4, [](long long n) { return n >= 0 && n < (1LL << 62); }))
        result.byteRange = {raw[0], raw[1], raw[2], raw[3]};
    // A signature has ranges around a window.
    if (!result.isSigned || !result.problem.empty()) return result;
    if (raw[1] <= 0 || raw[2] <= raw[1]) {
        result.problem = "its /ByteRange leaves no window between two ranges";
        result.onlyLooksSigned = true;
    }
    else if (!inFile) result.problem = "its /ByteRange names bytes beyond the end of the file";
    return result;
}

// One signature dictionary is the value of one field: shared, a signature
// would vouch for a second field's widget, drawn wherever it likes. The
// first field that names it carries the count of the others; each other is
// a copy, whose signed message is not kept again.
void RefuseSharedValues(std::vector<SignatureField> &fields) {
    std::map<QPDFObjGen, std::size_t> first;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SignatureField &field = fields[i];
        if (!field.hasValue || field.value.getObj() == 0) continue;
        auto [at, added] = first.try_emplace(field.value, i);
        if (added) continue;
        SignatureField &owner = fields[at->second];
        if (owner.sharedBy++ == 0) owner.sharedWith = field.name;
        field.copy = true;
        field.contents.clear();
        field.contents.shrink_to_fit();
        if (field.problem.empty()) {
            field.problem = "its signature dictionary is the value of another field too (\"" + owner.name + "\")";
            field.onlyLooksSigned = true;
        }
    }
    for (SignatureField &field : fields) {
        if (field.sharedBy == 0 || !field.problem.empty()) continue;
        field.problem = field.sharedBy == 1 ? "its signature dictionary is the value of another field too (\""
                                            : "its signature dictionary is the value of other fields too (\"";
        field.problem += field.sharedWith;
        field.problem += '"';
        if (field.sharedBy == 2) field.problem += " and 1 other field";
        else if (field.sharedBy > 2) field.problem += " and " + std::to_string(field.sharedBy - 1) + " other fields";
        field.problem += ')';
        field.onlyLooksSigned = true;
    }
}

// The fields a /Lock dictionary or a FieldMDP transform's parameters name.
FieldLock LockOf(QPDFObjectHandle params) {
    FieldLock lock;
    if (!params.isDictionary()) return lock;
    QPDFObjectHandle action = params.getKey("/Action");
    if (action.isNameAndEquals("/All")) lock.action = FieldLock::Action::kAll;
    else if (action.isNameAndEquals("/Include")) lock.action = FieldLock::Action::kInclude;
    else if (action.isNameAndEquals("/Exclude")) lock.action = FieldLock::Action::kExclude;
    QPDFObjectHandle fields = params.getKey("/Fields");
    if (fields.isArray())
        for (int i = 0; i < fields.getArrayNItems(); ++i)
            if (fields.getArrayItem(i).isString()) lock.fields.insert(fields.getArrayItem(i).getUTF8Value());
    return lock;
}

void ReadTransforms(QPDFObjectHandle signature, SignatureField &field) {
    QPDFObjectHandle references = signature.getKey("/Reference");
    if (!references.isArray()) return;
    for (int i = 0; i < references.getArrayNItems(); ++i) {
        QPDFObjectHandle reference = references.getArrayItem(i);
        if (!reference.isDictionary()) continue;
        QPDFObjectHandle method = reference.getKey("/TransformMethod");
        QPDFObjectHandle params = reference.getKey("/TransformParams");
        if (method.isNameAndEquals("/DocMDP")) {
            const std::optional<std::int64_t> p =
                params.isDictionary() ? BoundedInteger(params.getKey("/P"), 3) : std::nullopt;
            field.docMdp = p && *p >= 1 ? static_cast<int>(*p) : 2;
        } else if (method.isNameAndEquals("/FieldMDP")) {
            field.lock = LockOf(params);
        }
    }
}

// A signature dictionary exactly as its bytes stand: where it and its
// /Contents string lie, and the first key it holds twice.
struct DictionaryBytes {
    std::int64_t start = 0, end = 0;
    std::int64_t contentsStart = -1, contentsEnd = -1;
    std::string duplicateKey;
    QPDFObjectHandle dictionary;
};

// Moves past one value: a token, a reference or a nested array or dictionary.
void SkipValue(TokenReader &reader) {
    const TokenReader::Token token = reader.Next();
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) {
        std::size_t depth = 1;
        while (depth > 0) {
            const auto inner = reader.Next().getType();
            if (inner == QPDFTokenizer::tt_eof || inner == QPDFTokenizer::tt_bad) reader.Fail("a value is not closed");
            if (inner == QPDFTokenizer::tt_array_open || inner == QPDFTokenizer::tt_dict_open) {
                if (++depth > kMaxTreeDepth) reader.Fail("a value nests too deep");
            }
            if (inner == QPDFTokenizer::tt_array_close || inner == QPDFTokenizer::tt_dict_close) --depth;
        }
    } else if (type == QPDFTokenizer::tt_integer) {
        const std::int64_t after = reader.Tell();
        const TokenReader::Token generation = reader.Next();
        if (generation.getType() != QPDFTokenizer::tt_integer || !TokenReader::IsWord(reader.Next(), "R"))
            reader.Seek(after);
    } else if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad || type == QPDFTokenizer::tt_dict_close ||
               type == QPDFTokenizer::tt_array_close) {
        reader.Fail("a key has no value");
    }
}

DictionaryBytes ReadDictionaryBytes(TokenReader &reader, std::int64_t offset) {
    DictionaryBytes bytes;
    bytes.start = offset;
    reader.Seek(offset);
    reader.ObjectHeader();
    const std::int64_t dictionaryAt = reader.Tell();
    if (reader.Next().getType() != QPDFTokenizer::tt_dict_open) reader.Fail("it is not a dictionary");
    std::set<std::string> keys;
    for (;;) {
        const TokenReader::Token key = reader.Next();
        if (key.getType() == QPDFTokenizer::tt_dict_close) break;
        if (key.getType() != QPDFTokenizer::tt_name) reader.Fail("a key is not a name");
        if (!keys.insert(key.getValue()).second && bytes.duplicateKey.empty()) bytes.duplicateKey = key.getValue();
        if (key.getValue() != "/Contents") {
            SkipValue(reader);
            continue;
        }
        const TokenReader::Token value = reader.Next();
        if (value.getType() != QPDFTokenizer::tt_string) reader.Fail("/Contents is not a string");
        bytes.contentsEnd = reader.Tell();
        bytes.contentsStart = bytes.contentsEnd - static_cast<std::int64_t>(value.getRawValue().size());
    }
    bytes.end = reader.Tell();
    reader.Seek(dictionaryAt);
    bytes.dictionary = reader.Object();
    return bytes;
}

// Counts a cross-reference stream (its dictionary `keys`, its data from
// `data`) against the budget: what it inflates to and the numbers it gives.
// One that cannot be read is left to the reading that follows.
void CountCrossReferenceStream(InputSource &source, QPDFObjectHandle keys, std::int64_t data, std::int64_t size,
                               const Budget &budget, std::uint64_t &inflatedLeft, std::uint64_t &objects) {
    QPDFObjectHandle index = keys.getKey("/Index");
    std::uint64_t numbers = 0;
    if (index.isArray()) {
        for (int i = 1; i < index.getArrayNItems(); i += 2)
            numbers += BoundedInteger(index.getArrayItem(i), 0x7FFFFFFF).value_or(0);
    } else {
        numbers = static_cast<std::uint64_t>(BoundedInteger(keys.getKey("/Size"), 0x7FFFFFFF).value_or(0));
    }
    objects += numbers;
    if (objects > budget.maxObjects)
        throw PdfError(ObjectsBudgetText(budget.maxObjects), PdfError::Kind::kRefused,
                       PdfError::Setting::kMaxObjects);
    const std::optional<std::int64_t> length = BoundedInteger(keys.getKey("/Length"), size - data);
    if (!length) return;
    std::string raw(static_cast<std::size_t>(*length), '\0');
    source.seek(data, SEEK_SET);
    if (source.read(raw.data(), raw.size()) != raw.size()) return;
    QPDF scratch;
    scratch.emptyPDF();
    scratch.setSuppressWarnings(true);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch, std::move(raw));
    QPDFObjectHandle dictionary = QPDFObjectHandle::parse(&scratch, keys.unparse());
    dictionary.removeKey("/Length");
    stream.replaceDict(dictionary);
    if (!PredictorRowsFit(dictionary, inflatedLeft))
        throw PdfError(InflatedBudgetText(budget.maxInflated), PdfError::Kind::kRefused,
                       PdfError::Setting::kMaxInflated);
    CountingSink counted(inflatedLeft);
    try {
        stream.pipeStreamData(&counted, nullptr, 0, qpdf_dl_generalized, true, false);
    } catch (const OverBudget &) {
    }
    if (counted.over())
        throw PdfError(InflatedBudgetText(budget.maxInflated), PdfError::Kind::kRefused,
                       PdfError::Setting::kMaxInflated);
}

// Before libqpdf reads the cross-reference streams (of every revision, and
// those a table's /XRefStm names), each is inflated once within the budget
// and its numbers counted: a small file cannot make libqpdf hold more.
// A chain that cannot be followed is left to the reading that follows.
// Returns the numbers they give.
std::uint64_t CheckCrossReferenceStreams(const std::string &path, std::int64_t size, const Budget &budget) {
    std::uint64_t inflatedLeft = budget.maxInflated, objects = 0;
    try {
        auto source = std::make_shared<FileRangeSource>(path, size);
        QPDF scratch;
        scratch.emptyPDF();
        scratch.setSuppressWarnings(true);
        TokenReader reader(source, &scratch, path, size);
        SectionReader sections(reader, size);
        const std::int64_t header = std::max<std::int64_t>(0, HeaderOffset(path));
        std::set<std::int64_t> seen;
        for (std::int64_t offset = header + sections.LastStartXref(size); offset <= size && seen.insert(offset).second;) {
            Section section = sections.Read(offset);
            if (section.revision.xrefStream)
                CountCrossReferenceStream(*source, section.trailer, section.streamData, size, budget, inflatedLeft,
                                          objects);
            else if (const std::optional<std::int64_t> stream = BoundedInteger(section.trailer.getKey("/XRefStm"), size);
                     stream && seen.insert(header + *stream).second) {
                Section named = sections.Read(header + *stream);
                if (named.revision.xrefStream)
                    CountCrossReferenceStream(*source, named.trailer, named.streamData, size, budget, inflatedLeft,
                                              objects);
            }
            const std::optional<std::int64_t> prev = BoundedInteger(section.trailer.getKey("/Prev"), size);
            if (!prev) break;
            offset = header + *prev;
        }
    } catch (const PdfError &e) {
        if (e.kind() == PdfError::Kind::kRefused) throw;
    } catch (const std::exception &) {
    }
    return objects;
}

// Whether every byte of [from, to) is a hexadecimal digit.
bool OnlyHexDigits(const std::string &path, std::int64_t from, std::int64_t to) {
    FileRangeSource source(path, to);
    source.seek(from, SEEK_SET);
    char chunk[8192];
    for (std::int64_t left = to - from; left > 0;) {
        const std::size_t got = source.read(chunk, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk)));
        if (got == 0) return false;
        if (!std::all_of(chunk, chunk + got, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return false;
        left -= static_cast<std::int64_t>(got);
    }
    return true;
}

}  // namespace

bool FieldLock::Locks(const std::string &name) const {
    switch (action) {
    case Action::kAll: return true;
    case Action::kInclude: return fields.count(name) > 0;
    case Action::kExclude: return fields.count(name) == 0;
    case Action::kNone: break;
    }
    return false;
}

std::string InflatedBudgetText(std::uint64_t maxInflated) {
    return "the document asks for more than " + std::to_string(maxInflated >> 20) + " MiB of decompressed data";
}

std::string ObjectsBudgetText(std::uint64_t maxObjects) {
    return "the document asks for more than " + std::to_string(maxObjects) + " objects";
}

std::string ValuesBudgetText(std::uint64_t maxValues) {
    return "the document asks for more than " + std::to_string(maxValues) + " values in its later revisions";
}

Document::Document(const std::string &path, const Budget &budget)
    : path_(path), size_(FileSize(path)), budget_(budget), members_(std::make_unique<Members>()) {
    members_->crossReferenceNumbers = CheckCrossReferenceStreams(path, size_, budget);
    qpdf_ = OpenPrefix(path, size_);
    if (qpdf_->isEncrypted())
        throw PdfError(path + " is encrypted: decrypt it first (for example with qpdf --decrypt)");
    headerOffset_ = std::max<std::int64_t>(0, HeaderOffset(path));
    try {
        ReadRevisions();
    } catch (...) {
        RethrowAsPdfError(path_);
    }
}

Document::~Document() = default;

void Document::ReadRevisions() {
    auto source = std::make_shared<FileRangeSource>(path_, size_);
    TokenReader reader(source, qpdf_.get(), path_ + ": the cross-reference chain is damaged", size_);
    SectionReader sections(reader, size_);
    lastStartXref_ = sections.LastStartXref(size_);
    const std::optional<std::int64_t> linearized = LinearizedLength(reader, headerOffset_, size_);
    std::set<std::int64_t> seen;
    std::int64_t offset = headerOffset_ + lastStartXref_;
    bool forwardTaken = false, first = true;
    std::vector<Revision> latestFirst;
    for (;;) {
        if (offset > size_) reader.Fail("a section's offset lies beyond the end of the file");
        if (!seen.insert(offset).second) reader.Fail("the cross-reference chain loops");
        Section section = sections.Read(offset);
        if (first) lastSectionIsStream_ = section.revision.xrefStream;
        first = false;
        QPDFObjectHandle prevKey = section.trailer.getKey("/Prev");
        const std::optional<std::int64_t> prevValue = BoundedInteger(prevKey, size_);
        if (prevKey.isInitialized() && !prevKey.isNull() && !prevValue) reader.Fail("/Prev is not an offset in the file");
        const std::optional<std::int64_t> prev =
            prevValue ? std::optional<std::int64_t>(*prevValue + headerOffset_) : std::nullopt;
        if (prev && *prev > offset) {
            // Only a linearized file's first-page section may point forward,
            // once, to its main section, which ends the linearized file.
            if (!linearized || forwardTaken)
                reader.Fail("a /Prev points forward, to offset " + std::to_string(*prev) +
                            ": the revisions cannot be told apart");
            forwardTaken = true;
            Section main = sections.Read(*prev);
            if (!main.hasEof || main.trailer.hasKey("/Prev") ||
                (main.revision.end - headerOffset_ != *linearized && main.revision.eofEnd - headerOffset_ != *linearized &&
                 main.revision.end != *linearized))
                reader.Fail("a /Prev points forward, and not from a linearized file's first-page section");
            seen.insert(*prev);
            latestFirst.push_back(main.revision);
            break;
        }
        if (!section.hasEof) reader.Fail("\"startxref\" is missing after a cross-reference section");
        latestFirst.push_back(section.revision);
        if (!prev) break;
        offset = *prev;
    }
    // Each revision must end before the next one's section starts: a /Prev
    // into the same revision, or revisions that overlap, are not a history.
    for (std::size_t i = 1; i < latestFirst.size(); ++i)
        if (latestFirst[i].end > latestFirst[i - 1].xrefOffset)
            reader.Fail("a /Prev points into the revision that names it");
    revisions_.assign(latestFirst.rbegin(), latestFirst.rend());
}

QPDF &Document::RevisionDocument(std::size_t n) {
    if (n == revisions_.size() && revisions_.back().end == size_) return *qpdf_;
    std::unique_ptr<QPDF> &document = members_->revisionDocuments[n];
    if (!document) document = OpenPrefix(path_, revisions_.at(n - 1).end);
    return *document;
}

std::optional<std::int64_t> ParsePdfDate(const std::string &text) {
    std::size_t at = text.rfind("D:", 0) == 0 ? 2 : 0;
    // Reads a fixed number of digits and moves on. With no digit at the position it returns the
    // fallback and stays put, so "D:2024" means midnight on 1 January; a group cut short, as in
    // "D:20241", makes the date invalid. The calls below must stay in field order because they
    // share the position.
    auto digits = [&](std::size_t count, int fallback) -> std::optional<int> {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return fallback;
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i, ++at) {
            if (!std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
            value = value * 10 + (text[at] - '0');
        }
        return value;
    };
    std::optional<int> year = digits(4, -1), month = digits(2, 1), day = digits(2, 1), hour = digits(2, 0),
                       minute = digits(2, 0), second = digits(2, 0);
    if (!year || *year < 0 || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '-' ? -1 : 1;
        std::optional<int> hours = digits(2, 0);
        if (at < text.size() && text[at] == '\'') ++at;
        std::optional<int> minutes = digits(2, 0);
        if (!hours || !minutes) return std::nullopt;
        // East of UTC is positive, so the offset is subtracted below: "D:20240315103000+02'00'" is
        // 10:30 less 7200 seconds, 08:30 UTC. Without a sign the time is taken as UTC.
        offset = sign * (*hours * 3600 + *minutes * 60);
    }
    std::tm parts {};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the fields as UTC; mktime would bring in the machine's own time zone.
    return static_cast<std::int64_t>(timegm(&parts)) - offset;
}

std::size_t RevisionEndingAt(const std::vector<Revision> &revisions, std::int64_t signedEnd) {
    // A signer may or may not have included the line end after %%EOF, so both ends of the interval
    // match: 1000 to 1002 in a revision with those bounds. The result counts from 1, and 0 means
    // that no revision ends there.
    for (std::size_t i = 0; i < revisions.size(); ++i)
        if (signedEnd >= revisions[i].eofEnd && signedEnd <= revisions[i].end) return i + 1;
    return 0;
}

// The signature dictionary as the revision it signs holds it, read from the
// file's bytes: everything reported about the signature comes from there.
void Document::ReadSignedDictionary(SignatureField &field) {
    if (field.value.getObj() == 0) {
        field.uncheckable = "its signature dictionary is not an object of its own: it cannot be checked";
        return;
    }
    const std::map<QPDFObjGen, QPDFXRefEntry> latest = qpdf_->getXRefTable();
    if (const auto at = latest.find(field.value); at != latest.end() && at->second.getType() == 2) {
        field.uncheckable = "signature dictionary in an object stream: it cannot be checked";
        return;
    }
    field.revision = RevisionEndingAt(revisions_, field.byteRange.SignedEnd());
    if (field.revision == 0) {
        field.problem = "the signed bytes do not end where a revision ends";
        return;
    }
    QPDF &signedRevision = RevisionDocument(field.revision);
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = signedRevision.getXRefTable();
    const auto entry = xref.find(field.value);
    if (entry == xref.end() || entry->second.getType() == 0) {
        field.problem = "its signature dictionary is not part of the revision it signs";
        return;
    }
    if (entry->second.getType() == 2) {
        field.uncheckable = "signature dictionary in an object stream: it cannot be checked";
        return;
    }
    if (entry->second.getOffset() < 0 || entry->second.getOffset() > size_ - headerOffset_) {
        field.problem = "its signature dictionary's offset lies outside the file";
        return;
    }
    const std::int64_t signedEnd = revisions_[field.revision - 1].end;
    auto source = std::make_shared<FileRangeSource>(path_, signedEnd);
    TokenReader reader(source, &signedRevision, "its signature dictionary", size_);
    DictionaryBytes bytes;
    try {
        bytes = ReadDictionaryBytes(reader, entry->second.getOffset() + headerOffset_);
    } catch (const PdfError &e) {
        field.problem = e.what();
        return;
    } catch (const QPDFExc &e) {
        field.problem = std::string("its signature dictionary cannot be read: ") + e.what();
        return;
    }
    QPDFObjectHandle signature = bytes.dictionary;
    SignatureField shown = field;
    field = FieldAsShown(QPDFObjectHandle::newDictionary({{"/V", signature}}), shown.name, size_);
    field.field = shown.field;
    field.value = shown.value;
    field.revision = shown.revision;
    field.isSigned = true;
    const ByteRange &r = field.byteRange;
    QPDFObjectHandle signedField = signedRevision.getObject(field.field);
    QPDFObjectHandle lock = signedField.isDictionary() ? signedField.getKey("/Lock") : QPDFObjectHandle::newNull();
    field.lock = LockOf(lock);
    if (const std::optional<std::int64_t> p = lock.isDictionary() ? BoundedInteger(lock.getKey("/P"), 3) : std::nullopt;
        p && *p >= 1)
        field.docMdp = static_cast<int>(*p);
    ReadTransforms(signature, field);
    if (!field.problem.empty()) return;
    if (r.range1Start != shown.byteRange.range1Start || r.range1Length != shown.byteRange.range1Length ||
             r.range2Start != shown.byteRange.range2Start || r.range2Length != shown.byteRange.range2Length)
        field.problem = "the /ByteRange in the signed bytes is not the one the document shows";
    else if (r.range1Start != 0) field.problem = "the first range does not start at the file's first byte";
    else if (bytes.contentsStart != r.range1Length || bytes.contentsEnd != r.range2Start)
        field.problem = "the byte range does not leave out exactly this signature's /Contents";
    else if (bytes.start >= r.range1Length || bytes.end <= r.range2Start || bytes.end > r.SignedEnd())
        field.problem = "its signature dictionary does not lie in the signed bytes";
    else if (!OnlyHexDigits(path_, r.range1Length + 1, r.range2Start - 1))
        field.problem = "the window between the ranges holds more than one hexadecimal string";
    else if (!bytes.duplicateKey.empty())
        field.problem = "its signature dictionary holds " + bytes.duplicateKey + " twice";
    field.windowMatches = field.problem.empty();
}

// Read from the bytes when every object the walk reads can be read there,
// and libqpdf had nothing to say of the document as it opened it (a damaged
// table, say, which it may read otherwise than its entries say); otherwise
// from an opening of its own.
const PageScan &Document::ScanPages() {
    std::optional<PageScan> &pageScan = members_->pageScan;
    if (pageScan) return *pageScan;
    std::optional<PageScan> scan;
    if (!qpdf_->anyWarnings())
        scan = ScanPagesFromBytes(path_, size_, headerOffset_, qpdf_->getXRefTable(), qpdf_->getRoot().getObjGen());
    pageScan = scan ? std::move(*scan) : ScanPagesOpened(path_, size_);
    return *pageScan;
}

std::vector<std::string> Document::ReaderDisagreements() const {
    return HybridDisagreements(path_, headerOffset_, revisions_);
}

std::vector<QPDFObjectHandle> Document::Pages() {
    const PageScan &scan = ScanPages();
    if (!scan.complete) return ReadPageTree(*qpdf_).pages;
    std::vector<QPDFObjectHandle> pages;
    pages.reserve(scan.pages.size());
    for (QPDFObjGen og : scan.pages) pages.push_back(qpdf_->getObject(og));
    return pages;
}

namespace {

// Every "/ByteRange [0 B C D]" written in the file's bytes whose window
// [B, C) is a hex string: a signature dictionary, whatever field holds it
// now. One in an object stream could not leave its window in the file.
std::vector<ByteRange> ByteRangesInBytes(const std::string &path, std::int64_t size) {
    static const std::string kKey = "/ByteRange";
    std::vector<ByteRange> found;
    FileRangeSource source(path, size);
    std::string text;
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = source.read(chunk, sizeof chunk);
        if (got == 0) break;
        text.append(chunk, got);
        std::size_t at = 0;
        while ((at = text.find(kKey, at)) != std::string::npos) {
            // Four plain numbers in brackets; what does not read so is no signature's.
            std::size_t p = at + kKey.size();
            if (text.size() - p < 96 && got == sizeof chunk) break;  // read on first
            auto skip = [&] {
                while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            };
            auto number = [&](std::int64_t &value) {
                skip();
                const std::size_t start = p;
                value = 0;
                while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) && p - start < 15)
                    value = value * 10 + (text[p++] - '0');
                return p > start;
            };
            skip();
            ByteRange r;
            if (p < text.size() && text[p] == '[' && (++p, number(r.range1Start)) && number(r.range1Length) &&
                number(r.range2Start) && number(r.range2Length) && (skip(), p < text.size() && text[p] == ']'))
                found.push_back(r);
            at += kKey.size();
        }
        // Keep a tail that may hold the start of a key and its numbers.
        const std::size_t keep = std::min<std::size_t>(text.size(), 128);
        text.erase(0, text.size() - keep);
        if (got < sizeof chunk) break;
    }
    std::vector<ByteRange> signatures;
    for (const ByteRange &r : found) {
        if (r.range1Start != 0 || r.range1Length <= 0 || r.range2Start <= r.range1Length || r.range2Length < 0 ||
            r.range2Start + r.range2Length > size)
            continue;
        char open = 0, close = 0;
        source.seek(r.range1Length, SEEK_SET);
        if (source.read(&open, 1) != 1) continue;
        source.seek(r.range2Start - 1, SEEK_SET);
        if (source.read(&close, 1) != 1) continue;
        if (open == '<' && close == '>') signatures.push_back(r);
    }
    return signatures;
}

}  // namespace

// A signature that a revision carried and no field holds any more: a later
// revision took it out of its field (or put something else in its place),
// so what it signed is no longer vouched for by anything the document shows.
void Document::AddSignaturesTakenOut(std::vector<SignatureField> &fields) {
    std::set<std::size_t> shown;
    for (const SignatureField &field : fields)
        if (field.revision != 0) shown.insert(field.revision);
    std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> added;
    for (const ByteRange &r : ByteRangesInBytes(path_, size_)) {
        const std::size_t revision = RevisionEndingAt(revisions_, r.SignedEnd());
        if (revision == 0 || revision == revisions_.size() || shown.count(revision) ||
            !added.emplace(r.range1Length, r.range2Start, r.range2Length).second)
            continue;
        SignatureField taken;
        taken.hasValue = taken.isSigned = taken.takenOut = true;
        taken.byteRange = r;
        taken.revision = revision;
        taken.uncheckable = "a later revision took it out of its field: the document no longer shows it";
        fields.push_back(std::move(taken));
    }
}

std::vector<SignatureField> Document::SignatureFields() {
    std::vector<SignatureField> fields;
    try {
        std::vector<QPDFObjectHandle> roots;
        QPDFObjectHandle form = qpdf_->getRoot().getKey("/AcroForm");
        QPDFObjectHandle list = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle();
        if (list.isArray()) roots = list.getArrayAsVector();
        // Some writers put a signature widget on a page without listing it
        // in /Fields; it is a signature all the same.
        const PageScan &scan = ScanPages();
        if (scan.complete) {
            for (QPDFObjGen og : scan.orphans) roots.push_back(qpdf_->getObject(og));
        } else {
            std::set<QPDFObjGen> walkedLists;  // an /Annots array that pages share is walked once
            for (QPDFObjectHandle page : ReadPageTree(*qpdf_).pages) {
                QPDFObjectHandle annots = page.getKey("/Annots");
                if (!annots.isArray() || (annots.isIndirect() && !walkedLists.insert(annots.getObjGen()).second))
                    continue;
                for (int i = 0; i < annots.getArrayNItems(); ++i) {
                    QPDFObjectHandle annot = annots.getArrayItem(i);
                    if (IsOrphanSignature(annot)) roots.push_back(annot);
                }
            }
        }
        // A /Kids array that several fields share is walked once: its fields
        // are waiting already, or were walked.
        std::set<QPDFObjGen> seen, expanded;
        std::map<QPDFObjGen, bool> holdsFields;  // whether a shared /Kids array lists fields
        FieldTreeSteps steps;
        steps.enter = [&seen](QPDFObjectHandle item) {
            if (!item.isDictionary() || (item.isIndirect() && !seen.insert(item.getObjGen()).second))
                return QPDFObjectHandle::newNull();
            return item;
        };
        steps.visit = [&](const FieldVisit &visit) {
            std::vector<QPDFObjectHandle> fieldKids;
            QPDFObjectHandle field = visit.field;
            QPDFObjectHandle kids = field.getKey("/Kids");
            bool hasFieldKids = false;
            const auto known = kids.isIndirect() ? holdsFields.find(kids.getObjGen()) : holdsFields.end();
            if (known != holdsFields.end()) hasFieldKids = known->second;
            else if (kids.isArray())
                for (int i = 0; i < kids.getArrayNItems() && !hasFieldKids; ++i)
                    hasFieldKids = kids.getArrayItem(i).isDictionary() && kids.getArrayItem(i).hasKey("/T");
            if (kids.isIndirect()) holdsFields.emplace(kids.getObjGen(), hasFieldKids);
            if (hasFieldKids) {
                if (!kids.isIndirect() || expanded.insert(kids.getObjGen()).second)
                    for (QPDFObjectHandle kid : kids.getArrayAsVector())
                        if (kid.isDictionary() && kid.hasKey("/T")) fieldKids.push_back(kid);
            } else if (visit.type == "/Sig") {
                fields.push_back(FieldAsShown(field, visit.name, size_));
            }
            return fieldKids;
        };
        WalkFieldTree(roots, steps);
        RefuseSharedValues(fields);
        for (SignatureField &field : fields) {
            if (field.isSigned && field.problem.empty()) ReadSignedDictionary(field);
            // A shared dictionary is not read from its revision, but it is
            // the one signature of the revision it ends at.
            if (field.isSigned && field.sharedBy > 0 && field.revision == 0)
                field.revision = RevisionEndingAt(revisions_, field.byteRange.SignedEnd());
        }
        AddSignaturesTakenOut(fields);
        // Each signed revision's document was opened for its dictionary
        // alone: kept, they would hold every revision's objects once per
        // signature. The earliest that later revisions follow is where
        // their changes are judged from.
        std::size_t judgedFrom = 0;
        for (const SignatureField &field : fields)
            if (field.revision != 0 && field.revision < revisions_.size() &&
                (judgedFrom == 0 || field.revision < judgedFrom))
                judgedFrom = field.revision;
        std::map<std::size_t, std::unique_ptr<QPDF>> &opened = members_->revisionDocuments;
        for (auto at = opened.begin(); at != opened.end();)
            at = at->first == judgedFrom ? std::next(at) : opened.erase(at);
    } catch (...) {
        RethrowAsPdfError(path_);
    }
    std::stable_sort(fields.begin(), fields.end(), [](const SignatureField &a, const SignatureField &b) {
        if (a.isSigned != b.isSigned) return a.isSigned;
        return a.isSigned && a.byteRange.SignedEnd() < b.byteRange.SignedEnd();
    });
    return fields;
}

namespace {

// A walk in focus pays for its index when the signed revision has many
// objects and few revisions follow it (each walks its steps again).
constexpr std::size_t kFocusObjects = 10000;
constexpr std::size_t kFocusRevisions = 4;
// Each object the judge asks for beyond the focus widens it; past a few,
// everything is walked.
constexpr int kFocusAttempts = 4;

bool SameEntry(const QPDFXRefEntry &a, const QPDFXRefEntry &b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    if (a.getType() == 2)
        return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
    return true;
}

// The objects `object`'s value refers to, without following them.
void AddReferences(QPDFObjectHandle object, std::set<QPDFObjGen> &targets) {
    if (object.isStream()) object = object.getDict();
    std::vector<std::pair<QPDFObjectHandle, std::size_t>> stack{{object, 0}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (depth > 0 && value.isIndirect()) {
            targets.insert(value.getObjGen());
            continue;
        }
        if (depth >= kMaxTreeDepth) continue;
        if (value.isArray())
            for (QPDFObjectHandle item : value.getArrayAsVector()) stack.emplace_back(item, depth + 1);
        else if (value.isDictionary())
            for (const auto &[key, item] : value.getDictAsMap()) stack.emplace_back(item, depth + 1);
    }
}

// Whether more than `most` objects lead to the targets (counting only what
// refers to them outside a /Parent key: no more than a walk in focus takes),
// as when every node of the page tree names one shared /Kids array; a walk of
// everything costs no more then.
bool LeadersExceed(const ReferenceIndex &index, const std::set<QPDFObjGen> &targets, std::size_t most) {
    std::set<QPDFObjGen> leading(targets.begin(), targets.end());
    std::vector<QPDFObjGen> queue(targets.begin(), targets.end());
    while (!queue.empty()) {
        const QPDFObjGen og = queue.back();
        queue.pop_back();
        for (const ReferenceIndex::Referrer &referrer : index.ReferrersOf(og))
            if (!referrer.underParent && leading.insert(referrer.object).second) {
                if (leading.size() > most) return true;
                queue.push_back(referrer.object);
            }
    }
    return false;
}

// What the later revisions write (and what it, as written then or now,
// refers to), with who refers to whom in the earliest revision `signatures`
// sign; null when a walk of everything costs little, or that revision's
// bytes are not read as libqpdf reads them.
std::optional<RolesFocus> FocusFor(Document &document, const std::vector<const SignatureField *> &signatures) {
    const std::vector<Revision> &revisions = document.revisions();
    std::size_t first = revisions.size();
    for (const SignatureField *signature : signatures)
        if (signature->revision != 0 && signature->revision < revisions.size())
            first = std::min(first, signature->revision);
    if (first >= revisions.size() || revisions.size() - first > kFocusRevisions) return std::nullopt;
    try {
        QPDF &signedRevision = document.RevisionDocument(first);
        std::optional<std::map<QPDFObjGen, QPDFXRefEntry>> before = signedRevision.getXRefTable();
        if (before->size() < kFocusObjects) return std::nullopt;
        std::optional<std::vector<std::pair<std::int64_t, QPDFObjGen>>> placed =
            ReferenceIndex::Placed(*before, revisions[first - 1].end, document.headerOffset());
        if (!placed) return std::nullopt;
        std::set<QPDFObjGen> targets;
        auto target = [&](QPDFObjGen og, const QPDFXRefEntry &entry) {
            const auto old = before->find(og);
            if (old != before->end() && SameEntry(old->second, entry)) return;
            targets.insert(og);
            AddReferences(document.qpdf().getObject(og), targets);
            if (old != before->end()) AddReferences(signedRevision.getObject(og), targets);
        };
        // What each later revision's own section writes; the whole document's
        // entries when one cannot be read so (a free entry, object streams).
        RevisionReader reader(document.path(), document.headerOffset());
        for (std::size_t n = first + 1; n <= revisions.size(); ++n) {
            const Revision &revision = revisions[n - 1];
            reader.Limit(revision.end);
            std::optional<WrittenSection> section = revision.xrefStream
                                                        ? reader.Stream(document.qpdf(), revision.xrefOffset)
                                                        : reader.Table(document.qpdf(), revision.xrefOffset);
            if (!section) {
                for (const auto &[og, entry] : document.qpdf().getXRefTable()) target(og, entry);
                break;
            }
            // Several objects at one place: refused by the judge before any is read.
            std::set<std::int64_t> places;
            for (const auto &[og, offset] : section->objects)
                if (!places.insert(offset).second) return std::nullopt;
            for (const auto &[og, offset] : section->objects) target(og, QPDFXRefEntry(1, offset, 0));
        }
        before.reset();  // let go before the index is read
        const std::size_t objects = placed->size();
        std::optional<ReferenceIndex> index =
            ReferenceIndex::FromBytes(document.path(), revisions[first - 1].end, std::move(*placed));
        if (!index || LeadersExceed(*index, targets, objects / 2)) return std::nullopt;
        return RolesFocus{std::move(*index), std::move(targets)};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace

void Document::DropFocusedRoles() {
    std::map<std::size_t, RevisionRoles> &roles = members_->roles;
    for (auto at = roles.begin(); at != roles.end();) at = at->second.focused() ? roles.erase(at) : std::next(at);
}

// The signed revisions' roles are first walked only for what the later
// revisions change, and what leads to it; walked whole when the judge asks
// for more than that, a few times over.
std::vector<LaterChanges> Document::ChangesAfterEach(const std::vector<const SignatureField *> &signatures) {
    std::optional<RolesFocus> focus = FocusFor(*this, signatures);
    for (int attempt = 0; focus && attempt < kFocusAttempts; ++attempt) {
        try {
            std::vector<LaterChanges> result = ChangesAfterEachWith(signatures, &*focus);
            DropFocusedRoles();
            return result;
        } catch (const OutOfFocus &missed) {
            DropFocusedRoles();
            focus->targets.insert(missed.object);
        }
    }
    return ChangesAfterEachWith(signatures, nullptr);
}

}  // namespace korvane::pdf
