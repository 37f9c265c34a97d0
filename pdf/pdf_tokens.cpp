/*
 * Reads PDF syntax in two ways. TokenReader drives libqpdf's tokenizer over a source, whose
 * position is shared by its methods and by anyone else holding that source; what it cannot accept
 * it throws as a PdfError. ByteTokenizer walks bytes in memory and throws nothing: it answers
 * kMore or kUnsure where it cannot settle a token, and its caller then brings more bytes or turns
 * to libqpdf. The functions at the end build on libqpdf's side, to read cross-reference tables and
 * to check integers taken from objects.
 */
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
    // A new tokenizer for each token: nothing but the source's position carries over, so a Seek
    // between two calls needs no reset.
    QPDFTokenizer tokenizer;
    if (ignorable) tokenizer.includeIgnorable();
    // Makes the end of the source a token of its own, tt_eof, instead of an error.
    tokenizer.allowEOF();
    return tokenizer.readToken(source_, damaged_, true);
}

std::int64_t TokenReader::Integer(const char *what, std::optional<std::int64_t> largest) {
    const Token token = Next();
    if (token.getType() != QPDFTokenizer::tt_integer) Fail(std::string(what) + " is missing");
    const std::string &text = token.getValue();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading "+", so "+5" fails here although libqpdf calls it an integer.
    // Comparing `end` refuses text that was read only in part.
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
    // Counts tokens, so brackets and dictionary keys count too: "<< /A [1 2] >>" is seven, and the
    // last brings the depth back to 0. An array of 999999 integers, 1000001 tokens with its
    // brackets, still passes.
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
            // A closer with nothing open must not wrap the unsigned depth; it ends the count just
            // below, as a scalar does.
            if (depth > 0) --depth;
            break;
        case QPDFTokenizer::tt_eof:
        // Broken or cut-off syntax is not judged here: the count just stops, and the parse in
        // Object meets the same bytes.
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
        // Counting moved the source past the object; the parse has to start at its first byte
        // again.
        source_->seek(start, SEEK_SET);
    }
    QPDFTokenizer tokenizer;
    bool empty = false;
    // The null argument is the string decrypter: strings come back as they stand in the file.
    return QPDFObjectHandle::parse(source_, damaged_, tokenizer, empty, nullptr, context_);
}

int TokenReader::ObjectHeader() {
    // A number, unlike an offset, is not bounded by the file's size.
    const std::int64_t number = Integer("an object number", 0x7FFFFFFF);
    // Checked and then dropped: callers get the object number alone.
    Integer("a generation number", 65535);
    Expect("obj");
    return static_cast<int>(number);
}

void TokenReader::SkipEndOfLine() {
    char c = 0;
    if (source_->read(&c, 1) != 1) return;
    // Takes "\r\n", a lone "\r" or a lone "\n" as one end of line. Any other byte read to find out
    // is given back, so "\rA" leaves the source at "A", and "A" alone does not move it.
    if (c == '\r') {
        if (source_->read(&c, 1) == 1 && c != '\n') source_->seek(-1, SEEK_CUR);
    } else if (c != '\n') {
        source_->seek(-1, SEEK_CUR);
    }
}

void TokenReader::Fail(const std::string &why) const { throw PdfError(damaged_ + ": " + why); }

namespace {

// Whitespace as both readers take it; libqpdf also takes NUL and vertical
// tab, which are refused here.
bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

bool IsDelimiter(char c) {
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%': return true;
    default: return false;
    }
}

// Printable ASCII that is no delimiter.
bool IsRegular(char c) { return c > ' ' && c < 0x7F && !IsDelimiter(c); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What libqpdf makes of a word: an integer, a real, a keyword, a word. A
// word that starts as a number does and is none is left to libqpdf.
ByteTokenizer::Kind Classify(std::string_view text) {
    // Needs a text that is not empty; Next sees to that by passing only words that begin with a
    // regular character.
    std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    const std::size_t digits = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    const bool whole = i > digits;
    if (i == text.size() && whole) return ByteTokenizer::Kind::kInteger;
    // Digits on one side of the point are enough: "4." and ".5" are reals, while "." and "1.2.3"
    // fall through to kUnsure.
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        if (i == text.size() && (whole || i > fraction)) return ByteTokenizer::Kind::kReal;
    }
    // `digits` is 1 only after a sign, so a bare "+" or "-x" is unsure as well.
    if (digits > 0 || IsDigit(text[0]) || text[0] == '.') return ByteTokenizer::Kind::kUnsure;
    if (text == "true" || text == "false") return ByteTokenizer::Kind::kBool;
    if (text == "null") return ByteTokenizer::Kind::kNull;
    return ByteTokenizer::Kind::kWord;
}

}  // namespace

bool ByteTokenizer::Token::Fits() const {
    if (kind != Kind::kInteger) return false;
    const std::size_t skip = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (text.size() - skip < 19) return true;  // at most 18 digits: below 2^63
    std::int64_t value = 0;
    const char *begin = text.data() + skip, *end = text.data() + text.size();
    // The sign is left out because from_chars refuses "+". The digits alone must then stay below
    // 2^63: 9223372036854775807 fits, -9223372036854775808 does not.
    const auto [at, error] = std::from_chars(begin, end, value);
    return error == std::errc() && at == end;
}

std::optional<std::int64_t> ByteTokenizer::Token::Plain(std::int64_t largest) const {
    // With signs refused, "-0" included, the value cannot be negative and only the upper limit is
    // left to test. Leading zeros pass: "007" gives 7.
    if (kind != Kind::kInteger || text[0] == '+' || text[0] == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || at != text.data() + text.size() || value > largest) return std::nullopt;
    return value;
}

// The text returned is a view into the caller's bytes and lives only as long as they do. After
// kMore or kUnsure `at_` may stand inside the token, so a caller reading on needs a new tokenizer
// that starts before it, as ByteTokens makes.
ByteTokenizer::Token ByteTokenizer::Next() {
    while (at_ < bytes_.size() && IsSpace(bytes_[at_])) ++at_;
    if (at_ == bytes_.size()) return {last_ ? Kind::kEnd : Kind::kMore, {}};
    const std::size_t start = at_;
    const char c = bytes_[at_];
    switch (c) {
    case '[': ++at_; return {Kind::kArrayOpen, bytes_.substr(start, 1)};
    case ']': ++at_; return {Kind::kArrayClose, bytes_.substr(start, 1)};
    case '(': return Literal(start);
    case '<':
        // A "<" as the last byte may be half of "<<", so it cannot be told from a hexadecimal
        // string yet.
        if (at_ + 1 == bytes_.size()) return Ended();
        if (bytes_[at_ + 1] != '<') return Hexadecimal(start);
        at_ += 2;
        return {Kind::kDictOpen, bytes_.substr(start, 2)};
    case '>':
        if (at_ + 1 == bytes_.size()) return Ended();
        if (bytes_[at_ + 1] != '>') return {Kind::kUnsure, {}};
        at_ += 2;
        return {Kind::kDictClose, bytes_.substr(start, 2)};
    case '/': {
        // The slash is itself a delimiter and would stop Regular at once; `start` still keeps it
        // in the name's text.
        ++at_;
        const Token name = Regular(start);
        // "#" escapes, and a name of no characters, are left to libqpdf.
        if (name.kind == Kind::kMore || name.kind == Kind::kUnsure) return name;
        if (name.text.size() == 1 || name.text.find('#') != std::string_view::npos) return {Kind::kUnsure, {}};
        return {Kind::kName, name.text};
    }
    default:
        if (!IsRegular(c)) return {Kind::kUnsure, {}};  // a comment, a brace, a closer, a control byte
        {
            const Token word = Regular(start);
            if (word.kind != Kind::kWord) return word;
            return {Classify(word.text), word.text};
        }
    }
}

// Regular characters from `at_`, the token starting at `start`; what ends
// them must be a delimiter or whitespace both readers know.
ByteTokenizer::Token ByteTokenizer::Regular(std::size_t start) {
    while (at_ < bytes_.size() && IsRegular(bytes_[at_])) ++at_;
    // A word that touches the end may go on in the bytes that follow: "12" could be the start of
    // "123". Only when nothing follows does the end complete it.
    if (at_ == bytes_.size()) {
        if (!last_) return {Kind::kMore, {}};
    } else if (!IsSpace(bytes_[at_]) && !IsDelimiter(bytes_[at_])) {
        return {Kind::kUnsure, {}};
    }
    return {Kind::kWord, bytes_.substr(start, at_ - start)};
}

// "(...)": nested parentheses balance, a backslash takes the next byte.
ByteTokenizer::Token ByteTokenizer::Literal(std::size_t start) {
    // `at_` is still on the opening parenthesis, so the first pass raises the depth to 1 and a
    // closer never finds it at 0. In "(a(b)\))" the depth goes 1, 2, 1, the escaped ")" is passed
    // over, and the last one ends the string.
    std::size_t depth = 0;
    while (at_ < bytes_.size()) {
        const char c = bytes_[at_++];
        if (c == '\\') {
            if (at_ == bytes_.size()) break;
            ++at_;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return {Kind::kString, bytes_.substr(start, at_ - start)};
        }
    }
    return Ended();
}

// "<...>": hexadecimal digits and whitespace only.
ByteTokenizer::Token ByteTokenizer::Hexadecimal(std::size_t start) {
    // Starts after the "<". The digits are checked but not decoded, and an odd number of them is
    // accepted.
    for (++at_; at_ < bytes_.size(); ++at_) {
        const char c = bytes_[at_];
        if (c == '>') {
            ++at_;
            return {Kind::kString, bytes_.substr(start, at_ - start)};
        }
        if (!IsHexDigit(c) && !IsSpace(c)) return {Kind::kUnsure, {}};
    }
    return Ended();
}

std::optional<std::int64_t> BoundedInteger(QPDFObjectHandle object, std::int64_t largest) {
    if (!object.isInteger()) return std::nullopt;
    const long long value = object.getIntValue();
    if (value < 0 || value > largest) return std::nullopt;
    return value;
}

// Two ways to fail: a count, offset or generation that is missing or out of range throws PdfError
// from Integer, anything else returns false. Entries before the failure have already gone to
// `entry`, so a caller must be ready to discard them.
bool ReadTableEntries(TokenReader &reader,
                      const std::function<bool(int number, std::int64_t offset, int generation, bool inUse)> &entry) {
    for (;;) {
        const TokenReader::Token token = reader.Next();
        // The only way to succeed; a table with no subsections succeeds too.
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
            // A subsection headed "3 2" gives its entries the numbers 3 and 4.
            if (!entry(static_cast<int>(first + i), at, static_cast<int>(generation), inUse)) return false;
        }
    }
}

std::optional<std::array<int, 3>> CrossReferenceWidths(QPDFObjectHandle keys) {
    QPDFObjectHandle widths = keys.getKey("/W");
    if (!widths.isArray() || widths.getArrayNItems() != 3) return std::nullopt;
    std::array<int, 3> w{};
    for (int i = 0; i < 3; ++i) {
        // Zero is a valid width, so [1 2 0] is accepted; a negative width, one above 8 or one that
        // is no integer rejects the whole array.
        const std::optional<std::int64_t> width = BoundedInteger(widths.getArrayItem(i), 8);
        if (!width) return std::nullopt;
        w[static_cast<std::size_t>(i)] = static_cast<int>(*width);
    }
    return w;
}

}  // namespace korvane::pdf
