// The output of signing: a temporary file beside OUT that first holds the two
// signed ranges only (the original bytes, the update's head and tail), so that
// the whole temporary file is what the signer signs; then the window is put
// between them and the file is renamed over OUT. Until then OUT is untouched,
// and a temporary file left unfinished is removed.
#pragma once

#include <string>

#include "signature_update.h"

namespace korvane::pdf {

class SignedOutput {
public:
    // Copies `input` and appends the update's two parts. PdfError on failure.
    SignedOutput(const std::string &input, const std::string &output, const PreparedUpdate &update);
    ~SignedOutput();
    SignedOutput(const SignedOutput &) = delete;
    SignedOutput &operator=(const SignedOutput &) = delete;

    // The file whose whole content is the signed bytes.
    const std::string &signedBytesPath() const { return temporary_; }

    // Writes '<', the digits padded with '0', '>' and the tail in place of
    // the tail, then renames the file over the output. PdfError on failure
    // (then nothing is left behind) or when the digits do not fit.
    void Finish(const std::string &hexDigits);

private:
    std::string output_;
    std::string temporary_;
    const PreparedUpdate &update_;
    int fd_ = -1;
    bool finished_ = false;
};

}  // namespace korvane::pdf
