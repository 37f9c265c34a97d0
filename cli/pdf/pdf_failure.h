// A PDF layer error as the tool's Failure, naming the file once: the layer's
// and libqpdf's sentences often begin with the file's path already.
#pragma once

#include <string>

#include "output.h"
#include "pdf_error.h"

namespace korvane::cli {

// The layer's sentence with the option that sets what it refused, if any.
inline std::string PdfErrorText(const pdf::PdfError &error) {
    std::string why = error.what();
    switch (error.setting()) {
        case pdf::PdfError::Setting::kNone: break;
        case pdf::PdfError::Setting::kMaxInflated: why += " (--max-inflated)"; break;
        case pdf::PdfError::Setting::kMaxObjects: why += " (--max-objects)"; break;
        case pdf::PdfError::Setting::kMaxValues: why += " (--max-values)"; break;
        case pdf::PdfError::Setting::kField: why += ": name another one with --field"; break;
    }
    return why;
}

inline Failure PdfFailure(FailureKind kind, const std::string &path, const pdf::PdfError &error,
                          const std::string &hint = {}) {
    std::string why = PdfErrorText(error);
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
    // A damaged file: a repaired copy is not the bytes that were signed, so
    // the only help is the file as it was sent.
    std::string said = hint;
    for (const std::string damaged : {" (the file is damaged: repair it first, for example with qpdf)",
                                      " (the file is damaged)"})
        if (const std::size_t at = why.find(damaged); at != std::string::npos) {
            // Where libqpdf says the byte, after the library's words.
            why.erase(at, damaged.size());
            why += " (the file is damaged)";
            const std::string intact = "get an intact copy from whoever sent it: a repaired file is not what was "
                                       "signed, and its signatures could not verify";
            said = hint.empty() ? intact : hint + "; " + intact;
            break;
        }
    return Failure(kind, path, why, said);
}

// The Failure of a command that writes a PDF from `input` to `output`: the
// output could not be written, or the input was refused or unreadable.
inline Failure PdfWriteFailure(const pdf::PdfError &error, const std::string &input, const std::string &output,
                               const std::string &unwritten) {
    if (error.kind() == pdf::PdfError::Kind::kOutput)
        return PdfFailure(FailureKind::kNotWritable, output, error, "nothing was written; choose another place with -o");
    const bool refused = error.kind() == pdf::PdfError::Kind::kRefused;
    return PdfFailure(refused ? FailureKind::kSigning : FailureKind::kUnreadable, input, error, unwritten);
}

}  // namespace korvane::cli
