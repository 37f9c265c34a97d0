// The output of signing: a file beside OUT that first holds the two signed
// ranges only (the original bytes, the update's head and tail), so that the
// whole file is what the signer signs; then the window is put between them
// and the file is given OUT's name. Until then OUT is untouched.
//
// The file has no name while it is written (an unnamed file in OUT's folder),
// so that nothing is left behind however the process ends, SIGKILL included.
// Where the file system has no unnamed files it is a hidden temporary file
// beside OUT, removed when this goes out of scope unfinished; the caller is
// told its name before the first byte is written, to remove it on an
// interrupt as well.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "signature_update.h"

namespace korvane::posix {
class PendingFile;
}

namespace korvane::pdf {

class SignedOutput {
public:
    // Called with the temporary file's name where it has one.
    using NamedTemporary = std::function<void(const std::string &name)>;
    // Called with the signed bytes, in order, as they are written: a signer
    // that hashes them so reads the document once.
    using SignedBytes = std::function<void(const char *data, std::size_t size)>;

    // Copies `input` and appends the update's two parts. PdfError on failure.
    SignedOutput(const std::string &input, const std::string &output, const PreparedUpdate &update,
                 const NamedTemporary &named = {}, const SignedBytes &observe = {});
    ~SignedOutput();
    SignedOutput(const SignedOutput &) = delete;
    SignedOutput &operator=(const SignedOutput &) = delete;

    // A path by which another open reaches the file whose whole content is
    // the signed bytes ("/proc/self/fd/N" for an unnamed file).
    const std::string &signedBytesPath() const;

    // Writes '<', the digits padded with '0', '>' and the tail in place of
    // the tail, then gives the file OUT's name, in place of any file that has
    // it. PdfError on failure (then nothing is left behind) or when the
    // digits do not fit.
    void Finish(const std::string &hexDigits);

private:
    std::string Written() const;  // "OUT: cannot be written: "

    std::string output_;
    const PreparedUpdate &update_;
    std::unique_ptr<posix::PendingFile> file_;
};

// Writes `input` with `update` appended as `output` (which may be `input`),
// the same way: the bytes copied by the kernel where it can, nothing left
// behind on failure, the input's permissions. PdfError on failure. `check`,
// when given, is called with a path that reads the whole written file before
// it is given its name; what it throws leaves nothing behind.
void WriteAppended(const std::string &input, const std::string &output, const std::string &update,
                   const SignedOutput::NamedTemporary &named = {},
                   const std::function<void(const std::string &path)> &check = {});

// Writes the first `length` bytes of `input` as `output` the same way (the
// document as one of its revisions left it). PdfError on failure, or when
// the input has fewer bytes.
void WriteHead(const std::string &input, const std::string &output, std::int64_t length,
               const SignedOutput::NamedTemporary &named = {},
               const std::function<void(const std::string &path)> &check = {});

}  // namespace korvane::pdf
