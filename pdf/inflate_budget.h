// What a document may ask for: decompressed bytes and object numbers, and
// the refusals' words (a PdfError's setting names what raises each).
#pragma once

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::pdf {

// What no real document reaches; the caller may raise them.
constexpr std::uint64_t kDefaultMaxInflated = 256ull << 20;
constexpr std::uint64_t kDefaultMaxObjects = 2'000'000;
constexpr std::uint64_t kDefaultMaxValues = 2'000'000;

struct Budget {
    std::uint64_t maxInflated = kDefaultMaxInflated;  // bytes the streams read for the checks may inflate to
    std::uint64_t maxObjects = kDefaultMaxObjects;    // numbers the cross-reference streams may give
    // Values the objects of later revisions hold together: each costs
    // libqpdf some hundred bytes once read.
    std::uint64_t maxValues = kDefaultMaxValues;
};

// "the document asks for more than N MiB of decompressed data" (setting kMaxInflated).
std::string InflatedBudgetText(std::uint64_t maxInflated);
// "the document asks for more than N objects" (setting kMaxObjects).
std::string ObjectsBudgetText(std::uint64_t maxObjects);
// "the document asks for more than N values in its later revisions" (setting kMaxValues).
std::string ValuesBudgetText(std::uint64_t maxValues);

struct OverBudget {};

// Whether each row a predictor of the stream's /DecodeParms decodes into
// (/Columns times /Colors times /BitsPerComponent bits) fits in `left`
// bytes: the filter holds rows of that size before a byte is decoded.
inline bool PredictorRowsFit(QPDFObjectHandle dictionary, std::uint64_t left) {
    if (!dictionary.isDictionary()) return true;
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    std::vector<QPDFObjectHandle> each = parms.isArray() ? parms.getArrayAsVector() : std::vector{parms};
    auto number = [](QPDFObjectHandle p, const char *key, long long otherwise) {
        QPDFObjectHandle n = p.getKey(key);
        return n.isInteger() ? n.getIntValue() : otherwise;
    };
    for (QPDFObjectHandle p : each) {
        if (!p.isDictionary() || number(p, "/Predictor", 1) < 2) continue;
        const long long columns = number(p, "/Columns", 1), colors = number(p, "/Colors", 1),
                        bits = number(p, "/BitsPerComponent", 8);
        if (columns <= 0 || colors <= 0 || bits <= 0) continue;  // refused by the filter itself
        constexpr long long kHuge = 1LL << 31;
        if (columns >= kHuge || colors >= kHuge || bits >= kHuge) return false;
        // The row's bits within left's, without overflow (each factor is under 2^31).
        const std::uint64_t samples = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(colors);
        const std::uint64_t bitsLeft = std::min<std::uint64_t>(left, 1ULL << 60) * 8;
        if (samples > bitsLeft / static_cast<std::uint64_t>(bits)) return false;
    }
    return true;
}

// Counts the values in PDF syntax as it streams by, in any pieces: each
// number, name, word, string, array and dictionary is one ("N G R" three:
// the count may exceed what libqpdf builds, never fall short of it).
class ValueCounter {
public:
    // False once more than `left` values have come.
    bool Take(const unsigned char *data, std::size_t size, std::uint64_t &left) {
        for (std::size_t i = 0; i < size; ++i)
            if (Starts(data[i]) && left-- == 0) return false;
        return true;
    }

private:
    // Whether `c` starts a value.
    bool Starts(unsigned char c) {
        switch (state_) {
        case State::kComment:
            if (c == '\n' || c == '\r') state_ = State::kBetween;
            return false;
        case State::kString:
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '(') ++depth_;
            else if (c == ')' && --depth_ == 0) state_ = State::kBetween;
            return false;
        case State::kHex:
            if (c == '>') state_ = State::kBetween;
            return false;
        case State::kAngle:  // after '<': a dictionary ("<<") or a hexadecimal string
            state_ = c == '<' ? State::kBetween : c == '>' ? State::kBetween : State::kHex;
            return true;
        case State::kToken:
        case State::kBetween: break;
        }
        const bool inToken = state_ == State::kToken;
        state_ = State::kBetween;
        switch (c) {
        case 0: case '\t': case '\n': case '\f': case '\r': case ' ': case ']': case '>': case '{': case '}':
        case ')': return false;
        case '%': state_ = State::kComment; return false;
        case '(': state_ = State::kString; depth_ = 1; escaped_ = false; return true;
        case '<': state_ = State::kAngle; return false;
        case '[': return true;
        case '/': state_ = State::kToken; return true;
        default: state_ = State::kToken; return !inToken;
        }
    }

    enum class State { kBetween, kToken, kComment, kString, kHex, kAngle };
    State state_ = State::kBetween;
    std::size_t depth_ = 0;
    bool escaped_ = false;
};

// Counts what a stream decodes to, keeping nothing, and stops it (OverBudget)
// once more than `left` bytes have come; with `valuesLeft`, the values it
// holds too (an object stream's), once more than those have come.
class CountingSink : public Pipeline {
public:
    explicit CountingSink(std::uint64_t &left, std::uint64_t *valuesLeft = nullptr)
        : Pipeline("inflated data", nullptr), left_(left), valuesLeft_(valuesLeft) {}
    void write(unsigned char const *data, size_t size) override {
        if (size > left_) {
            over_ = true;
            throw OverBudget{};
        }
        if (valuesLeft_ && !values_.Take(data, size, *valuesLeft_)) {
            valuesOver_ = true;
            throw OverBudget{};
        }
        left_ -= size;
        size_ += size;
    }
    void finish() override {}
    bool over() const { return over_; }
    bool valuesOver() const { return valuesOver_; }
    std::uint64_t size() const { return size_; }

private:
    std::uint64_t &left_;
    std::uint64_t *valuesLeft_;
    ValueCounter values_;
    std::uint64_t size_ = 0;
    bool over_ = false, valuesOver_ = false;
};

}  // namespace korvane::pdf
