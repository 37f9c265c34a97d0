#include "pdf_tokens.h"

#include <charconv>
#include <optional>

#include "pdf_error.h"

namespace korvane::pdf {

TokenReader::TokenReader(std::shared_ptr<InputSource> source, QPDF *context, std::string damaged,
                         std::int64_t largest)
    : source_(std::move(source)), context_(context), damaged_(std::move(damaged)), largest_(largest) {}

void TokenReader::Seek(std::int64_t offset) {
    if (offset < 0 || offset > largest_) Fail("offset " + std::to_string(offset) + " lies outside the file");
    source_->seek(offset, SEEK_SET);
}

TokenReader::Token TokenReader::Next(bool ignorable) {
    QPDFTokenizer tokenizer;
    if (ignorable) tokenizer.includeIgnorable();
    tokenizer.allowEOF();
    return tokenizer.readToken(source_, damaged_, true);
}

std::int64_t TokenReader::Integer(const char *what, std::optional<std::int64_t> largest) {
    const Token token = Next();
    if (token.getType() != QPDFTokenizer::tt_integer) Fail(std::string(what) + " is missing");
    const std::string &text = token.getValue();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > largest.value_or(largest_))
        Fail(std::string(what) + " (" + text.substr(0, 24) + ") is out of range for a file of this size");
    return value;
}

bool TokenReader::IsWord(const Token &token, const char *word) {
    return token == Token(QPDFTokenizer::tt_word, word);
}

void TokenReader::Expect(const char *word) {
    if (!IsWord(Next(), word)) Fail(std::string("\"") + word + "\" is missing");
}

// Counts the values of the object from here, without keeping them: an
// object that holds more is refused before libqpdf builds it (each value
// costs it some hundred bytes).
void TokenReader::CountValues() {
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::size_t depth = 0;
    for (std::size_t count = 0;; ++count) {
        if (count > kMaxObjectValues)
            throw PdfError(damaged_ + " holds more than " + std::to_string(kMaxObjectValues) +
                               " values: the document asks for more than any document needs",
                           PdfError::Kind::kRefused);
        const Token token = tokenizer.readToken(source_, damaged_, true);
        switch (token.getType()) {
        case QPDFTokenizer::tt_array_open:
        case QPDFTokenizer::tt_dict_open: ++depth; break;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close:
            if (depth > 0) --depth;
            break;
        case QPDFTokenizer::tt_eof:
        case QPDFTokenizer::tt_bad: return;
        default: break;
        }
        if (depth == 0) return;
    }
}

QPDFObjectHandle TokenReader::Object(bool counted) {
    const qpdf_offset_t start = source_->tell();
    // Each value takes a byte at least: what is left of the source bounds
    // the count without reading it.
    source_->seek(0, SEEK_END);
    const qpdf_offset_t left = source_->tell() - start;
    source_->seek(start, SEEK_SET);
    if (!counted && left > static_cast<qpdf_offset_t>(kMaxObjectValues)) {
        CountValues();
        source_->seek(start, SEEK_SET);
    }
    QPDFTokenizer tokenizer;
    bool empty = false;
    return QPDFObjectHandle::parse(source_, damaged_, tokenizer, empty, nullptr, context_);
}

int TokenReader::ObjectHeader() {
    // A number, unlike an offset, is not bounded by the file's size.
    const std::int64_t number = Integer("an object number", 0x7FFFFFFF);
    Integer("a generation number", 65535);
    Expect("obj");
    return static_cast<int>(number);
}

void TokenReader::SkipEndOfLine() {
    char c = 0;
    if (source_->read(&c, 1) != 1) return;
    if (c == '\r') {
        if (source_->read(&c, 1) == 1 && c != '\n') source_->seek(-1, SEEK_CUR);
    } else if (c != '\n') {
        source_->seek(-1, SEEK_CUR);
    }
}

void TokenReader::Fail(const std::string &why) const { throw PdfError(damaged_ + ": " + why); }

std::optional<std::int64_t> BoundedInteger(QPDFObjectHandle object, std::int64_t largest) {
    if (!object.isInteger()) return std::nullopt;
    const long long value = object.getIntValue();
    if (value < 0 || value > largest) return std::nullopt;
    return value;
}

bool ReadTableEntries(TokenReader &reader,
                      const std::function<bool(int number, std::int64_t offset, int generation, bool inUse)> &entry) {
    for (;;) {
        const TokenReader::Token token = reader.Next();
        if (TokenReader::IsWord(token, "trailer")) return true;
        if (token.getType() != QPDFTokenizer::tt_integer) return false;
        const std::int64_t first = std::stoll(token.getValue());
        const std::int64_t count = reader.Integer("a subsection's count");
        if (first < 0 || first + count > 0x7FFFFFFF) return false;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t at = reader.Integer("an entry's offset");
            const std::int64_t generation = reader.Integer("an entry's generation", 65535);
            const TokenReader::Token kind = reader.Next();
            const bool inUse = TokenReader::IsWord(kind, "n");
            if (!inUse && !TokenReader::IsWord(kind, "f")) return false;
            if (!entry(static_cast<int>(first + i), at, static_cast<int>(generation), inUse)) return false;
        }
    }
}

std::optional<std::array<int, 3>> CrossReferenceWidths(QPDFObjectHandle keys) {
    QPDFObjectHandle widths = keys.getKey("/W");
    if (!widths.isArray() || widths.getArrayNItems() != 3) return std::nullopt;
    std::array<int, 3> w{};
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::int64_t> width = BoundedInteger(widths.getArrayItem(i), 8);
        if (!width) return std::nullopt;
        w[static_cast<std::size_t>(i)] = static_cast<int>(*width);
    }
    return w;
}

}  // namespace korvane::pdf
