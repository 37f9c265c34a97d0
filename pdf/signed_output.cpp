/*
 * Builds a PDF from an input file in a pending file beside the output, which takes the output's
 * name at Commit, the last step. For signing, the constructor lays down the input, the update's
 * head and its tail without a gap; the caller signs that content, and Finish then cuts the file
 * where the head ends and writes the window and the tail after it. WriteAppended and WriteHead go
 * through WritePending, which does the whole job in one call from a step that fills the file and
 * an optional step that checks it.
 */
#include "signed_output.h"

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "pending_file.h"

namespace korvane::pdf {
namespace {

using posix::Descriptor;

// pwrite may take fewer bytes than it is given, so the rest is tried again further on: 10 bytes at
// 100, of which 4 are taken, go on as 6 bytes at 104. The descriptor's own position is not used,
// so callers pass every offset.
void WriteAll(int fd, const char *data, std::size_t size, off_t at, const std::string &path) {
    while (size) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n <= 0) throw PdfError(path + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
        data += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The kernel copies the bytes (no pass through this process where it can);
// bytes someone observes pass through it, read once.
void CopyFile(int from, int to, off_t size, const std::string &path, const SignedOutput::SignedBytes &observe) {
    // copy_file_range advances both offsets itself, so when the kernel gives up part way the
    // buffered loop goes on from the same place.
    off_t in = 0, out = 0;
    while (in < size) {
        if (!observe) {
            const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
            if (n > 0) continue;
            // The input ended before `size`; the check after the loop turns this into an error.
            if (n == 0) break;
            // With these errors the kernel says it cannot copy between these two files, so the
            // bytes go through a buffer instead. Others, such as a full disk, are real failures.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                throw PdfError(path + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
        }
        std::vector<char> buffer(1 << 20);
        while (in < size) {
            const ssize_t got = ::pread(from, buffer.data(), buffer.size(), in);
            if (got <= 0) throw PdfError(path + ": the input could not be read while it was written", PdfError::Kind::kOutput);
            // The observer gets the very buffer that is written, so its hash matches the output
            // even if the input changes meanwhile.
            if (observe) observe(buffer.data(), static_cast<std::size_t>(got));
            WriteAll(to, buffer.data(), static_cast<std::size_t>(got), out, path);
            in += got;
            out += got;
        }
    }
    // A shrunken input leaves `in` below `size`; a grown one can carry it past, as each read asks
    // for a full buffer and not for the rest. Either way what follows at `size` would not fit.
    if (in != size) throw PdfError(path + ": the input changed size while it was written", PdfError::Kind::kOutput);
}

}  // namespace

std::string SignedOutput::Written() const { return output_ + ": cannot be written: "; }

// `update` is kept by reference for Finish, so the caller's object must outlive this one.
SignedOutput::SignedOutput(const std::string &input, const std::string &output, const PreparedUpdate &update,
                           const NamedTemporary &named, const SignedBytes &observe)
    : output_(output), update_(update) {
    Descriptor in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) throw PdfError("cannot read " + input);
    try {
        file_ = std::make_unique<posix::PendingFile>(output, true);
    } catch (const std::system_error &e) {
        throw PdfError(output + ": cannot write in its folder: " + e.code().message(), PdfError::Kind::kOutput);
    }
    if (!file_->temporaryName().empty() && named) named(file_->temporaryName());
    const int fd = file_->descriptor();
    // The size taken by fstat places everything: with an input of 1000 bytes and a head of 300,
    // the head goes to 1000 and the tail to 1300.
    CopyFile(in.get(), fd, st.st_size, output, observe);
    WriteAll(fd, update.head.data(), update.head.size(), st.st_size, output);
    WriteAll(fd, update.tail.data(), update.tail.size(), st.st_size + static_cast<off_t>(update.head.size()), output);
    if (observe) {
        observe(update.head.data(), update.head.size());
        observe(update.tail.data(), update.tail.size());
    }
    // The input's permissions, as a copy of it has.
    if (::fchmod(fd, st.st_mode & 0666) != 0) throw PdfError(output + ": cannot set its mode", PdfError::Kind::kOutput);
}

// Defined here because the header only declares PendingFile, and unique_ptr needs the complete
// type to delete it.
SignedOutput::~SignedOutput() = default;

namespace {

// The input, open, with its size and mode.
struct OpenedInput {
    explicit OpenedInput(const std::string &input) : fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) throw PdfError("cannot read " + input);
    }
    Descriptor fd;
    struct stat st {};
};

// Writes `output` beside itself under a temporary name (told to `named`),
// filled by `fill`, with the input's mode, checked by `check`, and only then
// under its own name.
void WritePending(const std::string &output, const OpenedInput &in, const SignedOutput::NamedTemporary &named,
                  const std::function<void(int fd)> &fill, const std::function<void(const std::string &path)> &check) {
    std::unique_ptr<posix::PendingFile> file;
    try {
        file = std::make_unique<posix::PendingFile>(output, true);
    } catch (const std::system_error &e) {
        throw PdfError(output + ": cannot write in its folder: " + e.code().message(), PdfError::Kind::kOutput);
    }
    if (!file->temporaryName().empty() && named) named(file->temporaryName());
    const int fd = file->descriptor();
    fill(fd);
    // Read and write bits are carried over, execute and set-id bits are not: 0755 becomes 0644.
    if (::fchmod(fd, in.st.st_mode & 0666) != 0) throw PdfError(output + ": cannot set its mode", PdfError::Kind::kOutput);
    // Runs before Commit, and what it throws reaches the caller unchanged.
    if (check) check(file->openPath());
    try {
        file->Commit();
    } catch (const std::system_error &e) {
        throw PdfError(output + ": cannot be written: " + e.code().message(), PdfError::Kind::kOutput);
    }
}

}  // namespace

void WriteAppended(const std::string &input, const std::string &output, const std::string &update,
                   const SignedOutput::NamedTemporary &named,
                   const std::function<void(const std::string &path)> &check) {
    // Opened before the output is named: when both are the same path, this descriptor still reads
    // the old file.
    const OpenedInput in(input);
    WritePending(output, in, named, [&](int fd) {
        CopyFile(in.fd.get(), fd, in.st.st_size, output, {});
        WriteAll(fd, update.data(), update.size(), in.st.st_size, output);
    }, check);
}

void WriteHead(const std::string &input, const std::string &output, std::int64_t length,
               const SignedOutput::NamedTemporary &named, const std::function<void(const std::string &path)> &check) {
    const OpenedInput in(input);
    // Tested before a pending file is made. A length equal to the size is accepted and copies the
    // whole input.
    if (length < 0 || length > in.st.st_size)
        throw PdfError(input + ": has " + std::to_string(in.st.st_size) + " bytes, fewer than " + std::to_string(length));
    WritePending(output, in, named, [&](int fd) { CopyFile(in.fd.get(), fd, static_cast<off_t>(length), output, {}); },
                 check);
}

const std::string &SignedOutput::signedBytesPath() const { return file_->openPath(); }

void SignedOutput::Finish(const std::string &hexDigits) {
    // Tested before the file is touched, so the signed bytes are still intact after this refusal.
    if (hexDigits.size() > update_.windowDigits)
        throw PdfError("the signature needs " + std::to_string(hexDigits.size()) + " hex digits, the window holds " +
                       std::to_string(update_.windowDigits));
    // For a window of 8 digits, "30820A" becomes "<30820A00>". The width must not vary, since the
    // byte range in the head already counts on it.
    std::string window = "<" + hexDigits + std::string(update_.windowDigits - hexDigits.size(), '0') + ">";
    window += update_.tail;
    // The first signed range ends where the head does, so its length is the offset of '<'.
    const auto at = static_cast<off_t>(update_.byteRange.range1Length);
    const int fd = file_->descriptor();
    // Drops the tail that stood right after the head; from here signedBytesPath no longer reads
    // the signed bytes alone.
    if (::ftruncate(fd, at) != 0) throw PdfError(Written() + std::strerror(errno), PdfError::Kind::kOutput);
    WriteAll(fd, window.data(), window.size(), at, output_);
    // On the disk before the name points at it, and the new name after.
    try {
        file_->Commit();
    } catch (const std::system_error &e) {
        throw PdfError(Written() + e.code().message(), PdfError::Kind::kOutput);
    }
}

}  // namespace korvane::pdf
