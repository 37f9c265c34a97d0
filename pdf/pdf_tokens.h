// Reading a PDF file's own syntax token by token where libqpdf's object view
// is not enough: cross-reference sections, where a revision ends, and a
// signature dictionary exactly as its bytes stand. Every number read is
// checked against the file's size before it is used.
#pragma once

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::pdf {

class TokenReader {
public:
    using Token = QPDFTokenizer::Token;

    // `damaged` starts every failure's sentence ("a.pdf: the cross-reference
    // chain is damaged"); numbers may not exceed `largest`.
    TokenReader(std::shared_ptr<InputSource> source, QPDF *context, std::string damaged, std::int64_t largest);

    InputSource &source() { return *source_; }
    void Seek(std::int64_t offset);
    std::int64_t Tell() { return source_->tell(); }

    Token Next(bool ignorable = false);
    // A non-negative integer no larger than the file; `what` names it in the failure.
    std::int64_t Integer(const char *what = "a number", std::optional<std::int64_t> largest = std::nullopt);
    static bool IsWord(const Token &token, const char *word);
    void Expect(const char *word);
    // One object from here, references resolved through the context;
    // PdfError (refused) when it holds more than kMaxObjectValues values,
    // unless `counted`: the same bytes were read here before within the same end.
    QPDFObjectHandle Object(bool counted = false);
    // "N G obj", the object's number returned.
    int ObjectHeader();
    // Moves past the end of line that follows, if any.
    void SkipEndOfLine();

    [[noreturn]] void Fail(const std::string &why) const;

    // More values in one object than any document needs (a /Fields or /Kids
    // array of a million entries).
    static constexpr std::size_t kMaxObjectValues = 1000000;

private:
    void CountValues();
    std::shared_ptr<InputSource> source_;
    QPDF *context_;
    std::string damaged_;
    std::int64_t largest_;
};

// Tokens read straight from bytes in memory, for a reader that must read
// them as libqpdf's tokenizer does or know that it may not: kUnsure for what
// this reads otherwise or not at all (a comment, a name with "#", a control
// or non-ASCII byte outside a string, a word that looks like a number), kMore
// when the bytes end inside a token and more follow them in the file.
class ByteTokenizer {
public:
    enum class Kind {
        kInteger, kReal, kName, kString, kBool, kNull, kWord,
        kArrayOpen, kArrayClose, kDictOpen, kDictClose, kEnd, kMore, kUnsure
    };
    struct Token {
        Kind kind = Kind::kEnd;
        std::string_view text;  // as written; a name with its "/"
        bool IsWord(std::string_view word) const { return kind == Kind::kWord && text == word; }
        // An integer libqpdf can hold: its digits, after any sign, fit 64 bits.
        bool Fits() const;
        // An integer written without a sign, in [0, largest]: its value.
        std::optional<std::int64_t> Plain(std::int64_t largest) const;
    };

    // `last`: nothing follows `bytes` in the file.
    ByteTokenizer(std::string_view bytes, bool last) : bytes_(bytes), last_(last) {}
    Token Next();

private:
    Token Ended() const { return {last_ ? Kind::kUnsure : Kind::kMore, {}}; }
    Token Regular(std::size_t start);
    Token Literal(std::size_t start);
    Token Hexadecimal(std::size_t start);

    std::string_view bytes_;
    bool last_;
    std::size_t at_ = 0;
};

// Reads a cross-reference table's subsections, from after "xref" through
// "trailer": each entry goes to `entry` (its number, offset, generation and
// whether it is in use), which returns false to stop. False when the table
// is not written as one, or `entry` stopped.
bool ReadTableEntries(TokenReader &reader,
                      const std::function<bool(int number, std::int64_t offset, int generation, bool inUse)> &entry);

// The integer value of `object` when it is one in [0, largest]; null otherwise.
std::optional<std::int64_t> BoundedInteger(QPDFObjectHandle object, std::int64_t largest);

// A cross-reference stream's /W: three field widths of at most 8 bytes each;
// null when it is not that.
std::optional<std::array<int, 3>> CrossReferenceWidths(QPDFObjectHandle keys);

}  // namespace korvane::pdf
