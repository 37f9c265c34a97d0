/*
 * Opens a PDF through libqpdf, works out where each of its revisions ends, and lists its signature
 * fields with the revision each signature covers. The constructor refuses encrypted files, then
 * follows the cross-reference chain from the last startxref back through /Prev, reading the
 * sections by syntax to find their ends. SignatureFields relies on that sorted list: it gathers
 * fields from the form and the pages, compares each signed byte range with the file's own bytes,
 * and matches its end to a revision. libqpdf's exceptions are rethrown as PdfError on these paths.
 */
#include "pdf_document.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "file_range_source.h"

namespace korvane::pdf {
namespace {

// Readers accept the header anywhere in the first 1024 bytes.
bool HasPdfHeader(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 1024 bytes fills only part of the buffer, and one that cannot be opened
    // fills none, so the search is held to what was read.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

using Token = QPDFTokenizer::Token;

std::int64_t FileSize(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw PdfError("cannot read " + path);
    return static_cast<std::int64_t>(st.st_size);
}

// Positioned on "startxref" by InputSource::findLast when the word is one.
class StartXrefFinder : public InputSource::Finder {
public:
    explicit StartXrefFinder(std::shared_ptr<InputSource> source) : source_(std::move(source)) {}
    bool check() override {
        QPDFTokenizer tokenizer;
        // Compares a whole token, so a longer word that merely begins with "startxref" is passed
        // over. Reading it also leaves the source just after the word, where LastStartXref expects
        // the number.
        return tokenizer.readToken(source_, "", true) == Token(QPDFTokenizer::tt_word, "startxref");
    }

private:
    std::shared_ptr<InputSource> source_;
};

// Reads the cross-reference sections of one file by their syntax, token by
// token, to learn where each one and its revision end.
class SectionReader {
public:
    SectionReader(std::shared_ptr<InputSource> source, QPDF &context, std::string damaged)
        : source_(std::move(source)), context_(context), damaged_(std::move(damaged)) {}

    std::int64_t LastStartXref(std::int64_t size) {
        StartXrefFinder finder(source_);
        // Only the last 1024 bytes are searched: a file of 5000 bytes is searched from 3976, one
        // of 600 bytes from 0.
        const std::int64_t from = std::max<std::int64_t>(0, size - 1024);
        if (!source_->findLast("startxref", from, 0, finder)) Fail("there is no startxref");
        return Integer();
    }

    struct Section {
        Revision revision;
        QPDFObjectHandle trailer;
    };

    // Accepts both forms of section: the word "xref" with a table and trailer, or a numbered
    // object holding a cross-reference stream, whose dictionary serves as the trailer. Both must
    // be followed by startxref, a number and %%EOF. That number is read only to get past it, since
    // the caller already chose the offset.
    Section Read(std::int64_t offset) {
        Section section;
        section.revision.xrefOffset = offset;
        source_->seek(offset, SEEK_SET);
        Token first = Next();
        if (first == Token(QPDFTokenizer::tt_word, "xref")) {
            SkipTable();
            section.trailer = Object();
        } else if (first.getType() == QPDFTokenizer::tt_integer) {
            section.revision.xrefStream = true;
            Integer();
            Expect("obj");
            section.trailer = Object();
            SkipStreamData(section.trailer);
            Expect("endstream");
            Expect("endobj");
        } else {
            Fail("no cross-reference section at offset " + std::to_string(offset));
        }
        if (!section.trailer.isDictionary()) Fail("a trailer is not a dictionary");
        Expect("startxref");
        Integer();
        ReadEof(section.revision);
        return section;
    }

private:
    Token Next(bool ignorable = false) {
        QPDFTokenizer tokenizer;
        // Spaces and comments are normally dropped by the tokenizer. "%%EOF" is lexically a
        // comment, so ReadEof has to ask for them.
        if (ignorable) tokenizer.includeIgnorable();
        tokenizer.allowEOF();
        // With bad tokens allowed and end of file accepted, damage comes back as a token that
        // fails the caller's comparison, and the error is then worded by Fail.
        return tokenizer.readToken(source_, damaged_, true);
    }
    std::int64_t Integer() {
        Token token = Next();
        if (token.getType() != QPDFTokenizer::tt_integer) Fail("a number is missing");
        return std::stoll(token.getValue());
    }
    void Expect(const char *word) {
        if (Next() != Token(QPDFTokenizer::tt_word, word)) Fail(std::string("\"") + word + "\" is missing");
    }
    QPDFObjectHandle Object() {
        QPDFTokenizer tokenizer;
        bool empty = false;
        // The context lets the dictionary hold indirect references, which cannot be parsed without
        // an owning document.
        return QPDFObjectHandle::parse(source_, damaged_, tokenizer, empty, nullptr, &context_);
    }
    void SkipTable() {
        for (;;) {
            Token token = Next();
            if (token == Token(QPDFTokenizer::tt_word, "trailer")) return;
            if (token.getType() != QPDFTokenizer::tt_integer) Fail("a cross-reference table is damaged");
            // The token before this was the subsection's first object number, which is not needed.
            // After "0 6", six entries of three tokens each are consumed, such as "0000000017
            // 00000 n"; what follows is another subsection or "trailer".
            const std::int64_t count = Integer();
            for (std::int64_t i = 0; i < count; ++i) {
                Integer();
                Integer();
                Token kind = Next();
                if (kind != Token(QPDFTokenizer::tt_word, "n") && kind != Token(QPDFTokenizer::tt_word, "f"))
                    Fail("a cross-reference entry is damaged");
            }
        }
    }
    void SkipStreamData(QPDFObjectHandle dictionary) {
        Expect("stream");
        char c = 0;
        // The data begins after LF, CR LF or a lone CR. When a CR is followed by something else,
        // that byte already belongs to the data and is given back.
        if (source_->read(&c, 1) == 1 && c == '\r' && source_->read(&c, 1) == 1 && c != '\n')
            source_->seek(-1, SEEK_CUR);
        QPDFObjectHandle length = dictionary.isDictionary() ? dictionary.getKey("/Length") : QPDFObjectHandle();
        if (!length.isInteger()) Fail("a cross-reference stream has no /Length");
        // The data is binary and could contain "endstream" by chance, so it is skipped by its
        // length. The caller's Expect("endstream") then confirms that the length was right.
        source_->seek(length.getIntValue(), SEEK_CUR);
    }
    void ReadEof(Revision &revision) {
        Token token = Next(true);
        while (token.getType() == QPDFTokenizer::tt_space) token = Next(true);
        if (token.getType() != QPDFTokenizer::tt_comment || token.getValue().rfind("%%EOF", 0) != 0)
            Fail("\"%%EOF\" is missing after a cross-reference section");
        // The comment token stops before its line end, so eofEnd excludes it while end takes in at
        // most one. With %%EOF finishing at 1000 and CR LF after it, eofEnd is 1000 and end is
        // 1002; at end of file the two are equal.
        revision.eofEnd = source_->tell();
        char c = 0;
        if (source_->read(&c, 1) == 1) {
            if (c == '\r') {
                if (source_->read(&c, 1) == 1 && c != '\n') source_->seek(-1, SEEK_CUR);
            } else if (c != '\n') {
                source_->seek(-1, SEEK_CUR);
            }
        }
        revision.end = source_->tell();
    }
    [[noreturn]] void Fail(const std::string &why) { throw PdfError(damaged_ + ": " + why); }

    std::shared_ptr<InputSource> source_;
    QPDF &context_;
    std::string damaged_;
};

std::string TextOf(QPDFObjectHandle dictionary, const char *key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isString()) return value.getUTF8Value();
    if (value.isName()) return value.getName();
    return {};
}

bool AllZeros(const std::string &bytes) {
    // Also true for an empty string, so a reserved but unfilled /Contents and an empty one both
    // count as unsigned.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

void CollectSignatureFields(QPDFObjectHandle field, const std::string &parentName, const std::string &inheritedType,
                            std::set<QPDFObjGen> &seen, std::vector<SignatureField> &out) {
    // The shared set stops loops in /Kids and keeps a field reached twice from being listed twice.
    // Direct objects have no number to remember and are not tracked.
    if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second)) return;
    std::string name = parentName;
    if (field.getKey("/T").isString()) {
        const std::string partial = field.getKey("/T").getUTF8Value();
        name = name.empty() ? partial : name + "." + partial;
    }
    // /FT may be given on an ancestor only, so the nearest value above is passed down when the
    // field has none.
    const std::string type = field.getKey("/FT").isName() ? field.getKey("/FT").getName() : inheritedType;
    QPDFObjectHandle kids = field.getKey("/Kids");
    bool hasFieldKids = false;
    if (kids.isArray()) {
        for (QPDFObjectHandle kid : kids.getArrayAsVector())
            if (kid.isDictionary() && kid.hasKey("/T")) {
                hasFieldKids = true;
                CollectSignatureFields(kid, name, type, seen, out);
            }
    }
    if (hasFieldKids || type != "/Sig") return;
    SignatureField result;
    result.name = name;
    result.field = field.getObjGen();
    QPDFObjectHandle value = field.getKey("/V");
    // An empty signature field is still listed, with hasValue left unset.
    if (!value.isDictionary()) {
        out.push_back(result);
        return;
    }
    result.hasValue = true;
    result.signingTime = TextOf(value, "/M");
    result.reason = TextOf(value, "/Reason");
    result.location = TextOf(value, "/Location");
    result.contactInfo = TextOf(value, "/ContactInfo");
    result.signerName = TextOf(value, "/Name");
    result.subFilter = TextOf(value, "/SubFilter");
    QPDFObjectHandle range = value.getKey("/ByteRange");
    QPDFObjectHandle contents = value.getKey("/Contents");
    if (contents.isString()) result.contents = contents.getStringValue();
    // The byte range is copied only when it is an array of exactly four integers; otherwise it
    // keeps its defaults and the field cannot count as signed.
    bool numbers = range.isArray() && range.getArrayNItems() == 4;
    for (int i = 0; numbers && i < 4; ++i) numbers = range.getArrayItem(i).isInteger();
    if (numbers) {
        result.byteRange = {range.getArrayItem(0).getIntValue(), range.getArrayItem(1).getIntValue(),
                            range.getArrayItem(2).getIntValue(), range.getArrayItem(3).getIntValue()};
    }
    const ByteRange &r = result.byteRange;
    // Signed here concerns form only; no cryptography is involved. A range such as [0 840 9034
    // 1200] passes, because the first part is not empty and the second starts after it.
    // CheckWindow relies on these bounds for its seeks.
    result.isSigned = numbers && contents.isString() && !AllZeros(contents.getStringValue()) && r.range1Length > 0 &&
                      r.range2Start > r.range1Length;
    out.push_back(result);
}

}  // namespace

bool RevisionChanges::AllAllowed() const {
    return std::all_of(changes.begin(), changes.end(), [](const ObjectChange &c) { return c.allowed; });
}

std::unique_ptr<QPDF> OpenPrefix(const std::string &path, std::int64_t limit) {
    auto qpdf = std::make_unique<QPDF>();
    qpdf->setSuppressWarnings(true);
    try {
        qpdf->processInputSource(std::make_shared<FileRangeSource>(path, limit));
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw PdfError(path + " is encrypted with a password: decrypt it first (for example with qpdf --decrypt)");
        if (!HasPdfHeader(path)) throw PdfError(path + " is not a PDF (it has no %PDF- header)");
        throw PdfError(e.what());
    } catch (const std::exception &e) {
        throw PdfError(e.what());
    }
    return qpdf;
}

Document::Document(const std::string &path) : path_(path), size_(FileSize(path)) {
    qpdf_ = OpenPrefix(path, size_);
    // A file that opens with the empty user password gets through OpenPrefix and is stopped here.
    if (qpdf_->isEncrypted())
        throw PdfError(path + " is encrypted: decrypt it first (for example with qpdf --decrypt)");
    try {
        ReadRevisions();
    } catch (const QPDFExc &e) {
        throw PdfError(e.what());
    }
}

void Document::ReadRevisions() {
    auto source = std::make_shared<FileRangeSource>(path_, size_);
    SectionReader reader(source, *qpdf_, path_ + ": the cross-reference chain is damaged");
    std::set<std::int64_t> seen;
    std::int64_t offset = reader.LastStartXref(size_);
    for (;;) {
        // Each offset may be visited once; a /Prev leading back to an earlier section would
        // otherwise never end the walk.
        if (!seen.insert(offset).second) throw PdfError(path_ + ": the cross-reference chain loops");
        SectionReader::Section section = reader.Read(offset);
        QPDFObjectHandle prev = section.trailer.getKey("/Prev");
        const bool hasPrev = prev.isInteger();
        // A linearized file's first-page section points forward to the main
        // one; both belong to one revision, the main one's.
        if (!(hasPrev && prev.getIntValue() > offset)) revisions_.push_back(section.revision);
        if (!hasPrev) break;
        offset = prev.getIntValue();
    }
    // The walk goes from newest to oldest. Ordering by end puts the oldest first, which gives
    // RevisionEndingAt its numbering.
    std::sort(revisions_.begin(), revisions_.end(),
              [](const Revision &a, const Revision &b) { return a.end < b.end; });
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

// The byte range must leave out exactly the /Contents string of its own
// dictionary: '<' where the first range ends, '>' just before the second.
void Document::CheckWindow(SignatureField &field) {
    QPDFObjectHandle contents = qpdf_->getObject(field.field).getKey("/V").getKey("/Contents");
    const ByteRange &r = field.byteRange;
    // Comparing the parsed offset ties the gap to this signature's own /Contents, not to some
    // other bracketed text in the file. On a mismatch windowMatches is left as it was.
    if (r.range1Start != 0 || r.range2Start > size_ || r.SignedEnd() > size_ || r.range2Length < 0 ||
        contents.getParsedOffset() != r.range1Length)
        return;
    FileRangeSource source(path_, size_);
    char open = 0, close = 0;
    source.seek(r.range1Length, SEEK_SET);
    source.read(&open, 1);
    source.seek(r.range2Start - 1, SEEK_SET);
    source.read(&close, 1);
    // Each decoded byte takes two hex digits. A gap from 840 to 9034 has 8192 characters between
    // its brackets, room for 4096 bytes; fewer are accepted because a hex string may contain white
    // space.
    const auto digits = static_cast<std::int64_t>(contents.getStringValue().size()) * 2;
    field.windowMatches = open == '<' && close == '>' && digits <= r.range2Start - r.range1Length - 2;
}

std::vector<SignatureField> Document::SignatureFields() {
    std::vector<SignatureField> fields;
    try {
        QPDFObjectHandle form = qpdf_->getRoot().getKey("/AcroForm");
        QPDFObjectHandle list = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle();
        // Shared by the form and page passes, so a widget that appears in both is reported once.
        std::set<QPDFObjGen> seen;
        if (list.isArray())
            for (QPDFObjectHandle field : list.getArrayAsVector()) CollectSignatureFields(field, "", "", seen, fields);
        // Some writers put a signature widget on a page without listing it
        // in /Fields; it is a signature all the same.
        for (QPDFObjectHandle page : qpdf_->getAllPages()) {
            QPDFObjectHandle annots = page.getKey("/Annots");
            if (!annots.isArray()) continue;
            for (QPDFObjectHandle annot : annots.getArrayAsVector())
                if (annot.isDictionary() && annot.getKey("/FT").isNameAndEquals("/Sig") && !annot.hasKey("/Parent"))
                    CollectSignatureFields(annot, "", "", seen, fields);
        }
        for (SignatureField &field : fields) {
            if (!field.isSigned) continue;
            CheckWindow(field);
            field.revision = RevisionEndingAt(revisions_, field.byteRange.SignedEnd());
        }
    } catch (const QPDFExc &e) {
        throw PdfError(e.what());
    }
    // Signed fields come first, by increasing signed end. Unsigned ones compare as equal, and the
    // stable sort keeps them in the order they were found.
    std::stable_sort(fields.begin(), fields.end(), [](const SignatureField &a, const SignatureField &b) {
        if (a.isSigned != b.isSigned) return a.isSigned;
        return a.isSigned && a.byteRange.SignedEnd() < b.byteRange.SignedEnd();
    });
    return fields;
}

}  // namespace korvane::pdf
