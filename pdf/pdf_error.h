// The one failure the PDF layer reports: a sentence saying what is wrong with
// the document or with the request, ready to be shown to a person.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane::pdf {

class PdfError : public std::runtime_error {
public:
    enum class Kind {
        kUnreadable,  // the file is not a PDF that can be read, or it is encrypted
        kRefused,     // the document is read, but the request cannot be met
        kOutput,      // the signed output cannot be written (the sentence starts with its path)
    };
    // The setting of the request that a refusal is about, so that the
    // caller can say how to set it otherwise.
    enum class Setting {
        kNone,
        kMaxInflated,  // what the document's streams read for the checks may inflate to
        kMaxObjects,   // the numbers its cross-reference streams may give
        kMaxValues,    // the values its later revisions' objects hold
        kField,        // the signature field named to be signed
    };
    explicit PdfError(const std::string &what, Kind kind = Kind::kUnreadable, Setting setting = Setting::kNone)
        : std::runtime_error(what), kind_(kind), setting_(setting) {}
    Kind kind() const { return kind_; }
    Setting setting() const { return setting_; }

private:
    Kind kind_;
    Setting setting_;
};

// Inside a catch block: the exception in flight thrown again as a PdfError
// that names `path` once, of the same kind and setting. libqpdf's own failures and its type errors on
// damaged objects become "the file is damaged"; running out of memory stays
// what it is.
[[noreturn]] void RethrowAsPdfError(const std::string &path);

}  // namespace korvane::pdf
