// A PDF layer error as the tool's Failure, naming the file once: the layer's
// and libqpdf's sentences often begin with the file's path already.
#pragma once

#include <string>

#include "output.h"
#include "pdf_error.h"

namespace korvane::cli {

inline Failure PdfFailure(FailureKind kind, const std::string &path, const pdf::PdfError &error,
                          const std::string &hint = {}) {
    std::string why = error.what();
    if (why.compare(0, path.size(), path) == 0 && why.size() > path.size()) {
        why.erase(0, path.size());
        if (why.compare(0, 2, ": ") == 0) why.erase(0, 2);
        else if (why[0] == ' ') why.erase(0, 1);
        // libqpdf's "(offset N): reason"
        if (why.compare(0, 8, "(offset ") == 0) {
            const std::size_t close = why.find("): ");
            if (close != std::string::npos)
                why = why.substr(close + 3) + " (at byte " + why.substr(8, close - 8) + ")";
        }
    }
    return Failure(kind, path, why, hint);
}

}  // namespace korvane::cli
