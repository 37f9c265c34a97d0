// The one failure the PDF layer reports: a sentence saying what is wrong with
// the document or with the request, ready to be shown to a person.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane::pdf {

class PdfError : public std::runtime_error {
public:
    explicit PdfError(const std::string &what) : std::runtime_error(what) {}
};

}  // namespace korvane::pdf
