#include "reader_ambiguities.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <charconv>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "page_tree.h"

namespace korvane::pdf {
namespace {

// Reads values token by token; what it cannot read as a value, libqpdf
// reads or refuses on its own terms.
class KeyScan {
public:
    explicit KeyScan(std::shared_ptr<InputSource> source) : source_(std::move(source)) {}

    // Reads one value: true when a dictionary in it names a key twice.
    bool Value(std::size_t depth = 0) {
        if (depth > kMaxTreeDepth) return false;
        const QPDFTokenizer::Token token = Next();
        switch (token.getType()) {
        case QPDFTokenizer::tt_dict_open: {
            std::set<std::string> keys;
            for (;;) {
                const QPDFTokenizer::Token key = Next();
                if (key.getType() != QPDFTokenizer::tt_name) return false;  // its end, or no dictionary
                if (!keys.insert(key.getValue()).second) return true;
                if (Value(depth + 1)) return true;
            }
        }
        case QPDFTokenizer::tt_array_open:
            for (;;) {
                const QPDFTokenizer::Token next = Next();
                if (next.getType() == QPDFTokenizer::tt_array_close || Done(next)) return false;
                pending_.push_back(next);
                if (Value(depth + 1)) return true;
            }
        case QPDFTokenizer::tt_integer: {
            // "N G R" is one value.
            const QPDFTokenizer::Token generation = Next();
            if (generation.getType() == QPDFTokenizer::tt_integer) {
                const QPDFTokenizer::Token r = Next();
                if (r.isWord("R")) return false;
                pending_.push_back(r);
            }
            pending_.push_back(generation);
            return false;
        }
        default: return false;
        }
    }

    QPDFTokenizer::Token Next() {
        if (!pending_.empty()) {
            QPDFTokenizer::Token token = pending_.back();
            pending_.pop_back();
            return token;
        }
        return tokenizer_.readToken(source_, "written keys", true);
    }

    void PutBack(const QPDFTokenizer::Token &token) { pending_.push_back(token); }

    static bool Done(const QPDFTokenizer::Token &token) {
        return token.getType() == QPDFTokenizer::tt_eof || token.getType() == QPDFTokenizer::tt_bad;
    }

private:
    std::shared_ptr<InputSource> source_;
    QPDFTokenizer tokenizer_;
    std::vector<QPDFTokenizer::Token> pending_;  // read ahead, the next last
};

}  // namespace

bool ObjectNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset) {
    source->seek(offset, SEEK_SET);
    KeyScan scan(source);
    for (int i = 0; i < 3; ++i)
        if (KeyScan::Done(scan.Next())) return false;  // "N G obj"
    return scan.Value();
}

bool ObjectStreamNamesKeyTwice(const std::string &decoded, std::int64_t first) {
    if (first < 0 || static_cast<std::size_t>(first) > decoded.size()) return false;
    KeyScan scan(std::make_shared<BufferInputSource>("object stream", decoded.substr(static_cast<std::size_t>(first))));
    // Its objects one after the other, as far as they read as values.
    for (;;) {
        const QPDFTokenizer::Token token = scan.Next();
        if (KeyScan::Done(token) || token.getType() == QPDFTokenizer::tt_word) return false;
        scan.PutBack(token);
        if (scan.Value()) return true;
    }
}

bool TrailerNamesKeyTwice(const std::shared_ptr<InputSource> &source, std::int64_t offset) {
    source->seek(offset, SEEK_SET);
    KeyScan scan(source);
    for (;;) {
        const QPDFTokenizer::Token token = scan.Next();
        if (KeyScan::Done(token)) return false;
        if (token.isWord("trailer")) return scan.Value();
    }
}

std::vector<int> ObjectStreamNumbers(const std::string &decoded, std::int64_t count) {
    KeyScan scan(std::make_shared<BufferInputSource>("object stream", decoded));
    std::vector<int> numbers;
    for (std::int64_t i = 0; i < count; ++i) {
        const QPDFTokenizer::Token n = scan.Next(), offset = scan.Next();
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
