// CFile on Linux: a descriptor, its position and a read-ahead buffer (file.h).
#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "seam.h"

namespace {

constexpr std::size_t kReadAhead = 128 * 1024;
// Requests this large skip the read-ahead buffer: one copy, kernel to caller.
constexpr std::size_t kDirectRead = kReadAhead;
constexpr std::size_t kPage = 4096;

// A copy whose target lies a few bytes past its source, counted within a
// page, runs many times slower on some processors (its loads wait on stores
// they seem to alias); the kernel's copies out of the page cache are no
// exception.
bool CopyAliases(std::uintptr_t target, std::uint64_t source) {
    return ((target - static_cast<std::uintptr_t>(source)) & (kPage - 1)) - 1 < 63;
}

// Where in the read-ahead block a refill for file offset `at` puts its data:
// half a page before the caller's buffer, and clear of the trap for the
// kernel's copy into the block.
std::size_t PlacementFor(const unsigned char *target, std::uint64_t at) {
    std::size_t offset = (reinterpret_cast<std::uintptr_t>(target) - kPage / 2) & (kPage - 1);
    if (CopyAliases(offset, at)) offset = (offset + 128) & (kPage - 1);
    return offset;
}

// One read-ahead block kept per thread between files.
struct SpareBlock {
    unsigned char *block = nullptr;
    SpareBlock() = default;
    SpareBlock(const SpareBlock &) = delete;
    SpareBlock &operator=(const SpareBlock &) = delete;
    ~SpareBlock() { std::free(block); }
};
thread_local SpareBlock spareBlock;

unsigned char *TakeBlock() {
    if (unsigned char *block = spareBlock.block) {
        spareBlock.block = nullptr;
        return block;
    }
    return static_cast<unsigned char *>(std::aligned_alloc(kPage, kReadAhead + kPage));
}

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

void SystemFile::BlockReturn::operator()(unsigned char *p) const noexcept {
    if (!spareBlock.block) spareBlock.block = p;
    else std::free(p);
}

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
    StartReading(S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size));
    korvane::seam::Acquired(Kind::OpenFile);
    return TRUE;
}

void SystemFile::RaiseFileError(int cause, int error, const char *what) const {
    throw RaisingMemoryException([&] { return CFileException(cause, error, Describe(what, path_, error).c_str()); });
}

void SystemFile::StartReading(bool regular, std::uint64_t size) noexcept {
    position_ = 0;
    bufferLength_ = 0;
    // The lock is held from here on, so a regular file's size is its end.
    endKnown_ = regular;
    end_ = size;
    if (regular) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::size_t SystemFile::ReadRaw(std::uint64_t at, unsigned char *into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd_, into + got, count - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseFileError(CFileException::hardIO, errno, "Cannot read");
        }
        if (n == 0) {
            NoteEndAt(at + got);
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::size_t SystemFile::ReadableAt(std::uint64_t at, std::size_t count) const noexcept {
    if (!endKnown_) return count;
    if (at >= end_) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - at));
}

// A regular file that ends before its known end was shortened behind the
// lock's back: what the kernel reports is the end from now on.
void SystemFile::NoteEndAt(std::uint64_t at) noexcept {
    if (endKnown_ && at < end_) end_ = at;
}

std::size_t SystemFile::TakeBuffered(unsigned char *into, std::size_t count) noexcept {
    if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) return 0;
    const auto offset = static_cast<std::size_t>(position_ - bufferStart_);
    const std::size_t n = std::min(bufferLength_ - offset, count);
    std::memcpy(into, bufferData_ + offset, n);
    position_ += n;
    return n;
}

// Fills the read-ahead buffer from the current position; false when nothing
// came (the end) or there is no buffer.
bool SystemFile::Refill(const unsigned char *target) {
    if (!buffer_) buffer_.reset(TakeBlock());
    if (!buffer_) return false;
    unsigned char *data = buffer_.get() + PlacementFor(target, position_);
    bufferLength_ = 0;
    const std::size_t got = ReadRaw(position_, data, ReadableAt(position_, kReadAhead));
    bufferData_ = data;
    bufferStart_ = position_;
    bufferLength_ = got;
    return got != 0;
}

UINT CFile::Read(void *lpBuf, UINT nCount) {
    if (korvane::seam::Check("CFile::Read", nCount) == Outcome::Raise)
        RaiseFileError(CFileException::hardIO, EIO, "Cannot read");
    if (fd_ < 0) RaiseFileError(CFileException::invalidFile, EBADF, "Cannot read");
    const std::size_t want = ReadableAt(position_, nCount);
    if (want == 0) return 0;  // at or past a known end: no system call
    return static_cast<UINT>(ReadAvailable(static_cast<unsigned char *>(lpBuf), want));
}

// Out of line, so that a read at the end costs no more than its checks.
std::size_t SystemFile::ReadAvailable(unsigned char *out, std::size_t want) {
    std::size_t done = TakeBuffered(out, want);
    while (done < want) {
        const std::size_t rest = want - done;
        // Straight into the caller's memory when the request is large, unless
        // the kernel's copy would fall into the alias trap there.
        const bool direct =
            rest >= kDirectRead && !CopyAliases(reinterpret_cast<std::uintptr_t>(out + done), position_);
        if (!direct && Refill(out + done)) {
            done += TakeBuffered(out + done, rest);
            continue;
        }
        if (!direct && buffer_) break;  // the refill met the end
        const std::size_t got = ReadRaw(position_, out + done, rest);
        done += got;
        position_ += got;
        break;
    }
    return done;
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
