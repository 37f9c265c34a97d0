#include "reader_ambiguities.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "page_tree.h"
#include "pdf_tokens.h"

namespace korvane::pdf {
namespace {

// A token as the scan for keys named twice tells them apart.
struct ScanToken {
    enum class Kind { kDictOpen, kArrayOpen, kArrayClose, kName, kInteger, kR, kWord, kOther, kDone } kind;
    std::string name;  // a name's value; a word's, as libqpdf reads it
};

// Tokens as libqpdf reads them.
class LibraryTokens {
public:
    explicit LibraryTokens(std::shared_ptr<InputSource> source) : source_(std::move(source)) {}

    ScanToken Next() {
        const QPDFTokenizer::Token token = tokenizer_.readToken(source_, "written keys", true);
        switch (token.getType()) {
        case QPDFTokenizer::tt_dict_open: return {ScanToken::Kind::kDictOpen, {}};
        case QPDFTokenizer::tt_array_open: return {ScanToken::Kind::kArrayOpen, {}};
        case QPDFTokenizer::tt_array_close: return {ScanToken::Kind::kArrayClose, {}};
        case QPDFTokenizer::tt_name: return {ScanToken::Kind::kName, token.getValue()};
        case QPDFTokenizer::tt_integer: return {ScanToken::Kind::kInteger, {}};
        case QPDFTokenizer::tt_word:
            if (token.getValue() == "R") return {ScanToken::Kind::kR, {}};
            return {ScanToken::Kind::kWord, token.getValue()};
        case QPDFTokenizer::tt_eof: ended_ = true; return {ScanToken::Kind::kDone, {}};
        case QPDFTokenizer::tt_bad:
            // A token the end of the bytes cut short.
            if (token.getErrorMessage().find("EOF") != std::string::npos) ended_ = true;
            return {ScanToken::Kind::kDone, {}};
        default: return {ScanToken::Kind::kOther, {}};
        }
    }

    // Whether the bytes ended under a token read.
    bool Ended() const { return ended_; }

private:
    std::shared_ptr<InputSource> source_;
    QPDFTokenizer tokenizer_;
    bool ended_ = false;
};

// What the byte tokens cannot tell apart as libqpdf would: the scan is then
// made again with libqpdf's tokens.
struct Unsure {};

// The byte tokenizer's tokens, read on from `source` as they need (null:
// `bytes` is all there is). Where it is unsure, or the bytes end inside a
// token or, with a source, at all, it is Unsure.
class ByteTokens {
public:
    ByteTokens(std::string bytes, std::shared_ptr<InputSource> source)
        : bytes_(std::move(bytes)), source_(std::move(source)), tokens_(bytes_, false) {}
    ByteTokens(const ByteTokens &) = delete;  // the tokenizer reads `bytes_`
    ByteTokens &operator=(const ByteTokens &) = delete;

    ScanToken Next() {
        using Kind = ByteTokenizer::Kind;
        for (;;) {
            if (ended_) return {ScanToken::Kind::kDone, {}};
            const ByteTokenizer::Token token = tokens_.Next();
            switch (token.kind) {
            case Kind::kMore:
                if (More()) {
                    tokens_ = ByteTokenizer(std::string_view(bytes_).substr(at_), false);
                    continue;
                }
                // Nothing but spaces left: the end, as libqpdf reads it.
                if (source_ || ByteTokenizer(std::string_view(bytes_).substr(at_), true).Next().kind != Kind::kEnd)
                    throw Unsure();
                ended_ = true;
                continue;
            case Kind::kEnd:
            case Kind::kUnsure: throw Unsure();
            default: break;
            }
            at_ = static_cast<std::size_t>(token.text.data() + token.text.size() - bytes_.data());
            switch (token.kind) {
            case Kind::kDictOpen: return {ScanToken::Kind::kDictOpen, {}};
            case Kind::kArrayOpen: return {ScanToken::Kind::kArrayOpen, {}};
            case Kind::kArrayClose: return {ScanToken::Kind::kArrayClose, {}};
            case Kind::kName: return {ScanToken::Kind::kName, std::string(token.text)};
            case Kind::kInteger: return {ScanToken::Kind::kInteger, {}};
            case Kind::kWord:
                if (token.text == "R") return {ScanToken::Kind::kR, {}};
                return {ScanToken::Kind::kWord, std::string(token.text)};
            default: return {ScanToken::Kind::kOther, {}};
            }
        }
    }

private:
    // Reads on from the source: at least as much again as the token cut
    // short, so that a long token is read again only a few times.
    bool More() {
        if (!source_) return false;
        bytes_.erase(0, at_);
        at_ = 0;
        const std::size_t held = bytes_.size();
        bytes_.resize(held + std::max<std::size_t>(held, 1 << 16));
        const std::size_t got = source_->read(bytes_.data() + held, bytes_.size() - held);
        bytes_.resize(held + got);
        return got > 0;
    }

    std::string bytes_;
    std::size_t at_ = 0;  // where the token after the last one read starts
    std::shared_ptr<InputSource> source_;
    ByteTokenizer tokens_;
    bool ended_ = false;
};

// Reads values token by token; what it cannot read as a value, libqpdf
// reads or refuses on its own terms.
template <typename Tokens>
class KeyScan {
public:
    explicit KeyScan(Tokens &tokens) : tokens_(tokens) {}

    // Reads one value: true when a dictionary in it names a key twice.
    bool Value(std::size_t depth = 0) {
        if (depth > kMaxTreeDepth) return false;
        ScanToken token = Next();
        switch (token.kind) {
        case ScanToken::Kind::kDictOpen: {
            std::set<std::string> keys;
            for (;;) {
                ScanToken key = Next();
                if (key.kind != ScanToken::Kind::kName) return false;  // its end, or no dictionary
                if (!keys.insert(std::move(key.name)).second) return true;
                if (Value(depth + 1)) return true;
            }
        }
        case ScanToken::Kind::kArrayOpen:
            for (;;) {
                ScanToken next = Next();
                if (next.kind == ScanToken::Kind::kArrayClose || Done(next)) return false;
                pending_.push_back(std::move(next));
                if (Value(depth + 1)) return true;
            }
        case ScanToken::Kind::kInteger: {
            // "N G R" is one value.
            ScanToken generation = Next();
            if (generation.kind == ScanToken::Kind::kInteger) {
                ScanToken r = Next();
                if (r.kind == ScanToken::Kind::kR) return false;
                pending_.push_back(std::move(r));
            }
            pending_.push_back(std::move(generation));
            return false;
        }
        default: return false;
        }
    }

    ScanToken Next() {
        if (!pending_.empty()) {
            ScanToken token = std::move(pending_.back());
            pending_.pop_back();
            return token;
        }
        return tokens_.Next();
    }

    void PutBack(ScanToken token) { pending_.push_back(std::move(token)); }

    static bool Done(const ScanToken &token) { return token.kind == ScanToken::Kind::kDone; }

private:
    Tokens &tokens_;
    std::vector<ScanToken> pending_;  // read ahead, the next last
};

template <typename Tokens>
bool ObjectScan(Tokens &&tokens) {
    KeyScan<Tokens> scan(tokens);
    for (int i = 0; i < 3; ++i)
        if (KeyScan<Tokens>::Done(scan.Next())) return false;  // "N G obj"
    return scan.Value();
}

// Its objects one after the other, as far as they read as values.
template <typename Tokens>
bool ObjectStreamScan(Tokens &&tokens) {
    KeyScan<Tokens> scan(tokens);
    for (;;) {
        ScanToken token = scan.Next();
        if (KeyScan<Tokens>::Done(token) || token.kind == ScanToken::Kind::kWord ||
            token.kind == ScanToken::Kind::kR)
            return false;
        scan.PutBack(std::move(token));
        if (scan.Value()) return true;
    }
}

// Reads through another source, no further than `end`.
class Bounded : public InputSource {
public:
    Bounded(std::shared_ptr<InputSource> source, qpdf_offset_t end) : source_(std::move(source)), end_(end) {}

    qpdf_offset_t findAndSkipNextEOL() override {
        char c = 0;
        while (read(&c, 1) == 1) {
            if (c != '\r' && c != '\n') continue;
            const qpdf_offset_t eol = tell() - 1;
            while (read(&c, 1) == 1)
                if (c != '\r' && c != '\n') {
                    seek(-1, SEEK_CUR);
                    break;
                }
            return eol;
        }
        return tell();
    }
    std::string const &getName() const override { return source_->getName(); }
    qpdf_offset_t tell() override { return source_->tell(); }
    void seek(qpdf_offset_t offset, int whence) override {
        if (whence == SEEK_END) source_->seek(std::max<qpdf_offset_t>(end_ + offset, 0), SEEK_SET);
        else source_->seek(offset, whence);
    }
    void rewind() override { source_->seek(0, SEEK_SET); }
    size_t read(char *out, size_t length) override {
        const qpdf_offset_t at = source_->tell();
        if (at >= end_) return 0;
        const size_t got = source_->read(out, std::min<size_t>(length, static_cast<size_t>(end_ - at)));
        last_offset = at;
        return got;
    }
    void unreadCh(char ch) override { source_->unreadCh(ch); }

private:
    std::shared_ptr<InputSource> source_;
    qpdf_offset_t end_;
};

}  // namespace

std::shared_ptr<InputSource> BoundedSource(std::shared_ptr<InputSource> source, std::int64_t end) {
    return std::make_shared<Bounded>(std::move(source), end);
}

ObjectReading ReadObjectWithin(const std::shared_ptr<InputSource> &source, std::int64_t offset, std::int64_t end) {
    const std::shared_ptr<InputSource> bounded = BoundedSource(source, end);
    ObjectReading reading;
    bounded->seek(offset, SEEK_SET);
    try {
        // The byte tokens stop short of the end, or are unsure there.
        reading.keyTwice = ObjectScan(ByteTokens({}, bounded));
        return reading;
    } catch (const Unsure &) {
    }
    bounded->seek(offset, SEEK_SET);
    LibraryTokens tokens(bounded);
    reading.keyTwice = ObjectScan(tokens);
    reading.unended = !reading.keyTwice && (tokens.Ended() || bounded->tell() >= end);
    return reading;
}

bool ObjectNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset) {
    source->seek(offset, SEEK_SET);
    try {
        return ObjectScan(ByteTokens({}, source));
    } catch (const Unsure &) {
    }
    source->seek(offset, SEEK_SET);
    return ObjectScan(LibraryTokens(source));
}

bool ObjectStreamNamesKeyTwice(const std::string &decoded, std::int64_t first) {
    if (first < 0 || static_cast<std::size_t>(first) > decoded.size()) return false;
    const std::string objects = decoded.substr(static_cast<std::size_t>(first));
    try {
        return ObjectStreamScan(ByteTokens(objects, nullptr));
    } catch (const Unsure &) {
    }
    return ObjectStreamScan(LibraryTokens(std::make_shared<BufferInputSource>("object stream", objects)));
}

bool TrailerNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset) {
    source->seek(offset, SEEK_SET);
    LibraryTokens tokens(source);
    KeyScan<LibraryTokens> scan(tokens);
    for (;;) {
        const ScanToken token = scan.Next();
        if (KeyScan<LibraryTokens>::Done(token)) return false;
        if (token.kind == ScanToken::Kind::kWord && token.name == "trailer") return scan.Value();
    }
}

std::vector<int> ObjectStreamNumbers(const std::string &decoded, std::int64_t count) {
    const std::shared_ptr<InputSource> source = std::make_shared<BufferInputSource>("object stream", decoded);
    QPDFTokenizer tokenizer;
    std::vector<int> numbers;
    for (std::int64_t i = 0; i < count; ++i) {
        const QPDFTokenizer::Token n = tokenizer.readToken(source, "written keys", true);
        const QPDFTokenizer::Token offset = tokenizer.readToken(source, "written keys", true);
        long long number = 0;
        if (n.getType() != QPDFTokenizer::tt_integer || offset.getType() != QPDFTokenizer::tt_integer) break;
        const std::string &text = n.getValue();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || number < 0 || number > 0x7FFFFFFF) break;
        numbers.push_back(static_cast<int>(number));
    }
    return numbers;
}

}  // namespace korvane::pdf
