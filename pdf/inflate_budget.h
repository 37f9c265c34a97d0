// What a document may ask for: decompressed bytes and object numbers, and
// the refusals' words (a PdfError's setting names what raises each).
#pragma once

#include <qpdf/Pipeline.hh>

#include <cstdint>
#include <string>

namespace korvane::pdf {

// What no real document reaches; the caller may raise them.
constexpr std::uint64_t kDefaultMaxInflated = 256ull << 20;
constexpr std::uint64_t kDefaultMaxObjects = 2'000'000;

struct Budget {
    std::uint64_t maxInflated = kDefaultMaxInflated;  // bytes the streams read for the checks may inflate to
    std::uint64_t maxObjects = kDefaultMaxObjects;    // numbers the cross-reference streams may give
};

// "the document asks for more than N MiB of decompressed data" (setting kMaxInflated).
std::string InflatedBudgetText(std::uint64_t maxInflated);
// "the document asks for more than N objects" (setting kMaxObjects).
std::string ObjectsBudgetText(std::uint64_t maxObjects);

struct OverBudget {};

// Counts what a stream decodes to, keeping nothing, and stops it (OverBudget)
// once more than `left` bytes have come.
class CountingSink : public Pipeline {
public:
    explicit CountingSink(std::uint64_t &left) : Pipeline("inflated data", nullptr), left_(left) {}
    void write(unsigned char const *, size_t size) override {
        if (size > left_) {
            over_ = true;
            throw OverBudget{};
        }
        left_ -= size;
        size_ += size;
    }
    void finish() override {}
    bool over() const { return over_; }
    std::uint64_t size() const { return size_; }

private:
    std::uint64_t &left_;
    std::uint64_t size_ = 0;
    bool over_ = false;
};

}  // namespace korvane::pdf
