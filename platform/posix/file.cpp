#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seam.h"

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

using korvane::seam::Kind;
using korvane::seam::Outcome;

int CauseOf(int error) {
    switch (error) {
        case ENOENT: return CFileException::fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EISDIR:
        case ENODEV:
        case ENXIO: return CFileException::badPath;
        case EACCES:
        case EPERM: return CFileException::accessDenied;
        case EMFILE:
        case ENFILE: return CFileException::tooManyOpenFiles;
        case EWOULDBLOCK: return CFileException::sharingViolation;
        default: return CFileException::genericException;
    }
}

DWORD LastErrorOf(int error) {
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENODEV: return ERROR_BAD_FILE_TYPE;
        default: return ERROR_INVALID_PARAMETER;
    }
}

// Only regular files and block devices are read: a FIFO, a terminal or a
// character device has no length and no positions, and may never end.
int KindError(mode_t mode) {
    if (S_ISREG(mode) || S_ISBLK(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : ENODEV;
}

std::string Describe(const char *what, const std::string &path, int error) {
    const char *reason = error == EWOULDBLOCK ? "the file is in use by another caller"
                         : error == ENODEV    ? "not a regular file"
                                              : std::strerror(error);
    std::string text = what;
    text += " '";
    text += path;
    text += "': ";
    text += reason;
    text += '.';
    return text;
}

}  // namespace

void CFile::FreeDeleter::operator()(unsigned char *p) const noexcept { std::free(p); }

CFile::CFile() noexcept { korvane::seam::Acquired(Kind::FileObject); }

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : CFile() {
    CFileException error(CFileException::none, 0, "");
    if (korvane::seam::Check("CFile::CFile") == Outcome::Raise) {
        RaisingMemoryException([&] { path_ = lpszFileName ? lpszFileName : ""; });
        RaiseFileError(CFileException::genericException, EIO, "Cannot open");
    }
    if (!Open(lpszFileName, nOpenFlags, &error)) throw error;
}

CFile::~CFile() {
    Abort();
    korvane::seam::Note("CFile::~CFile");
    korvane::seam::Released(Kind::FileObject);
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError) {
    return RaisingMemoryException([&] { return OpenFile(lpszFileName, nOpenFlags, pError); });
}

BOOL CFile::OpenFile(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError) {
    auto fail = [&](int error) {
        if (pError)
            *pError = CFileException(CauseOf(error), error,
                                     Describe("Cannot open", path_, error).c_str());
        SetLastError(LastErrorOf(error));
        return FALSE;
    };
    path_ = lpszFileName ? lpszFileName : "";
    if (korvane::seam::Check("CFile::Open") != Outcome::Proceed) return fail(EIO);
    if (fd_ >= 0 || nOpenFlags != modeRead) return fail(EINVAL);
    if (path_.empty()) return fail(ENOENT);

    // Without O_NONBLOCK a FIFO would hold the open until a writer comes.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    struct stat st {};
    int kind = ::fstat(fd, &st) != 0 ? errno : KindError(st.st_mode);
    if (kind == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) kind = errno;
    if (kind != 0) {
        ::close(fd);
        return fail(kind);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = (errno == EWOULDBLOCK || errno == ENOLCK || errno == EINTR) ? EWOULDBLOCK : errno;
        ::close(fd);
        return fail(error);
    }
    fd_ = fd;
    position_ = 0;
    bufferLength_ = 0;
    korvane::seam::Acquired(Kind::OpenFile);
    return TRUE;
}

void CFile::RaiseFileError(int cause, int error, const char *what) const {
    throw RaisingMemoryException([&] { return CFileException(cause, error, Describe(what, path_, error).c_str()); });
}

void CFile::ReadRaw(std::uint64_t at, unsigned char *into, std::size_t count, std::size_t &got) {
    got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd_, into + got, count - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(CFileException::hardIO, errno, "Cannot read");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
}

UINT CFile::Read(void *lpBuf, UINT nCount) {
    if (korvane::seam::Check("CFile::Read", nCount) == Outcome::Raise)
        RaiseFileError(CFileException::hardIO, EIO, "Cannot read");
    if (fd_ < 0) RaiseFileError(CFileException::invalidFile, EBADF, "Cannot read");
    if (nCount == 0) return 0;
    auto *out = static_cast<unsigned char *>(lpBuf);
    std::size_t done = 0;
    while (done < nCount) {
        // Serve what the read-ahead buffer holds at the current position.
        if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
            std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
            std::size_t n = std::min<std::size_t>(bufferLength_ - offset, nCount - done);
            std::memcpy(out + done, buffer_.get() + offset, n);
            done += n;
            position_ += n;
            continue;
        }
        std::size_t want = nCount - done;
        if (want >= kReadAhead) {
            std::size_t got = 0;
            ReadRaw(position_, out + done, want, got);
            done += got;
            position_ += got;
            break;
        }
        if (!buffer_) buffer_.reset(static_cast<unsigned char *>(std::malloc(kReadAhead)));
        if (!buffer_) {  // no room for read-ahead: read directly
            std::size_t got = 0;
            ReadRaw(position_, out + done, want, got);
            done += got;
            position_ += got;
            break;
        }
        std::size_t got = 0;
        bufferLength_ = 0;
        ReadRaw(position_, buffer_.get(), kReadAhead, got);
        bufferStart_ = position_;
        bufferLength_ = got;
        if (got == 0) break;
    }
    return static_cast<UINT>(done);
}

uint64_t CFile::Seek(int64_t lOff, UINT nFrom) {
    if (korvane::seam::Check("CFile::Seek", static_cast<std::uint64_t>(lOff)) == Outcome::Raise)
        RaiseFileError(CFileException::badSeek, EIO, "Cannot seek in");
    if (fd_ < 0) RaiseFileError(CFileException::invalidFile, EBADF, "Cannot seek in");
    int64_t base = 0;
    if (nFrom == current) base = static_cast<int64_t>(position_);
    else if (nFrom == end) base = static_cast<int64_t>(GetLength());
    else if (nFrom != begin) RaiseFileError(CFileException::badSeek, EINVAL, "Cannot seek in");
    int64_t target = base + lOff;
    if (target < 0) RaiseFileError(CFileException::badSeek, EINVAL, "Cannot seek before the start of");
    position_ = static_cast<uint64_t>(target);
    return position_;
}

uint64_t CFile::GetLength() const {
    if (korvane::seam::Check("CFile::GetLength") == Outcome::Raise)
        RaiseFileError(CFileException::hardIO, EIO, "Cannot measure");
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        RaiseFileError(CFileException::invalidFile, fd_ < 0 ? EBADF : errno, "Cannot measure");
    return static_cast<uint64_t>(st.st_size);
}

void CFile::Close() {
    if (fd_ < 0) return;
    bool raise = korvane::seam::Check("CFile::Close") == Outcome::Raise;
    int fd = fd_;
    fd_ = -1;
    bufferLength_ = 0;
    korvane::seam::Released(Kind::OpenFile);
    int rc = ::close(fd);  // the lock goes with the descriptor
    if (raise) RaiseFileError(CFileException::hardIO, EIO, "Cannot close");
    if (rc != 0 && errno != EINTR) RaiseFileError(CFileException::hardIO, errno, "Cannot close");
}

void CFile::Abort() noexcept {
    if (fd_ < 0) return;
    korvane::seam::Note("CFile::Abort");
    ::close(fd_);
    fd_ = -1;
    bufferLength_ = 0;
    korvane::seam::Released(Kind::OpenFile);
}
