/*
 * Builds a signed PDF in a temporary file and moves it into place with a rename. The constructor
 * copies the input and writes the update's head and tail after it with no gap, so the signer can
 * read the result through signedBytesPath(). Finish, called once after that, reopens the gap for
 * the signature and commits. Both steps share fd_, temporary_ and the caller's PreparedUpdate,
 * which is held by reference and so must outlive the Finish call.
 */
#include "signed_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::pdf {
namespace {

// Closes its descriptor at scope end, also when an exception unwinds. It accepts the -1 of a
// failed open, so callers test get() themselves.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// "out/a.pdf" gives "out", "a.pdf" gives "." and "/a.pdf" gives "/", where the plain substr would
// give an empty string.
std::string Folder(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WriteAll(int fd, const char *data, std::size_t size, off_t at, const std::string &path) {
    while (size) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n <= 0) throw PdfError(path + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
        data += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The kernel copies the bytes (no pass through this process where it can).
void CopyFile(int from, int to, off_t size, const std::string &path) {
    off_t in = 0, out = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
        if (n > 0) continue;
        if (n == 0) break;
        // With these errors the kernel copy is not available for this pair of files; the read loop
        // takes over from the current in, which out equals.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw PdfError(path + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
        char buffer[1 << 16];
        while (in < size) {
            const ssize_t got = ::pread(from, buffer, sizeof buffer, in);
            if (got <= 0) throw PdfError(path + ": the input could not be read while it was written", PdfError::Kind::kOutput);
            WriteAll(to, buffer, static_cast<std::size_t>(got), out, path);
            in += got;
            out += got;
        }
    }
    if (in != size) throw PdfError(path + ": the input changed size while it was written", PdfError::Kind::kOutput);
}

}  // namespace

SignedOutput::SignedOutput(const std::string &input, const std::string &output, const PreparedUpdate &update)
    : output_(output), update_(update) {
    Descriptor in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) throw PdfError("cannot read " + input);
    // Beside the output because rename cannot cross file systems; mkstemp replaces the X's in
    // place.
    temporary_ = Folder(output) + "/." + BaseName(output) + ".korvane-XXXXXX";
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0) {
        temporary_.clear();
        throw PdfError(output + ": cannot write in its folder: " + std::strerror(errno), PdfError::Kind::kOutput);
    }
    // No destructor runs for an object whose constructor throws, so the catch has to close and
    // unlink by itself.
    try {
        CopyFile(in.get(), fd_, st.st_size, output);
        WriteAll(fd_, update.head.data(), update.head.size(), st.st_size, output);
        WriteAll(fd_, update.tail.data(), update.tail.size(),
                 st.st_size + static_cast<off_t>(update.head.size()), output);
        // mkstemp creates the file as 0600; the input's mode is taken over without its execute
        // bits, so 0755 becomes 0644.
        if (::fchmod(fd_, st.st_mode & 0666) != 0) throw PdfError(output + ": cannot set its mode", PdfError::Kind::kOutput);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temporary_.c_str());
        throw;
    }
}

SignedOutput::~SignedOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!finished_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void SignedOutput::Finish(const std::string &hexDigits) {
    if (hexDigits.size() > update_.windowDigits)
        throw PdfError("the signature needs " + std::to_string(hexDigits.size()) + " hex digits, the window holds " +
                       std::to_string(update_.windowDigits));
    // With windowDigits 8, "3003" becomes "<30030000>".
    std::string window = "<" + hexDigits + std::string(update_.windowDigits - hexDigits.size(), '0') + ">";
    window += update_.tail;
    // Has to equal the input size plus the head's size, the offset at which the constructor put
    // the tail.
    const auto at = static_cast<off_t>(update_.byteRange.range1Length);
    if (::ftruncate(fd_, at) != 0) throw PdfError(output_ + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
    WriteAll(fd_, window.data(), window.size(), at, output_);
    // On the disk before the name points at it, and the new name after.
    if (::fsync(fd_) != 0) throw PdfError(output_ + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
    const int closed = ::close(fd_);
    // Cleared before the check, so that after a throw the destructor does not close the same
    // number again.
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.c_str(), output_.c_str()) != 0)
        throw PdfError(output_ + ": cannot be written: " + std::strerror(errno), PdfError::Kind::kOutput);
    finished_ = true;
    // The new name to the disk as well. The output is complete and in place by
    // now, so a folder that cannot be synced is no failure of the signing.
    const Descriptor folder(::open(Folder(output_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace korvane::pdf
