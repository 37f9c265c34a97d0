// CFile on Windows: the system's file handle, with a read-ahead buffer (file.h).
#include "file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Reads disk files through Win32 handles, serving small reads from a 64 KiB buffer. Open takes the
// handle and records the size as the end; Read copies from the buffer at the object's own position
// and refills it through ReadAt, which names its offset explicitly. A seek therefore just moves
// that position. Open reports failure by its return value, while Read, Seek, GetLength and Close
// raise, with the cause and text built by the same two helpers. Closing resets the position, end
// and buffer range, so a reopened object cannot serve the previous file's bytes.
constexpr DWORD kReadAhead = 64 * 1024;

// Several system codes share one cause, so callers store the original code beside it. Unlisted
// codes become hardIO: ERROR_INVALID_PARAMETER, from an open with flags other than modeRead, is
// one.
int CauseOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return CFileException::fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_FILE_TYPE: return CFileException::badPath;
        case ERROR_TOO_MANY_OPEN_FILES: return CFileException::tooManyOpenFiles;
        case ERROR_ACCESS_DENIED: return CFileException::accessDenied;
        case ERROR_INVALID_HANDLE: return CFileException::invalidFile;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK: return CFileException::badSeek;
        case ERROR_SHARING_VIOLATION: return CFileException::sharingViolation;
        case ERROR_LOCK_VIOLATION: return CFileException::lockViolation;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return CFileException::diskFull;
        case ERROR_HANDLE_EOF: return CFileException::endOfFile;
        default: return CFileException::hardIO;
    }
}

// "<what> '<path>': <the system's text for the error>", the system's line
// break dropped.
std::string Describe(const char *what, const std::string &path, DWORD error) {
    // OpenFile passes this code for a handle that is not a disk file, so the text is fixed here
    // instead of asking the system.
    if (error == ERROR_BAD_FILE_TYPE) return std::string(what) + " '" + path + "': not a disk file.";
    char reason[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, reason, sizeof reason, nullptr);
    // Trimming also shortens n, so a text of nothing but line breaks falls through to the numeric
    // form, such as "error 5."
    while (n > 0 && (reason[n - 1] == '\n' || reason[n - 1] == '\r' || reason[n - 1] == ' '))
        reason[--n] = '\0';
    std::string text = what;
    text += " '";
    text += path;
    text += "': ";
    if (n > 0) text += reason;
    else text += "error " + std::to_string(error) + '.';
    return text;
}

}  // namespace

static_assert(CFile::begin == FILE_BEGIN && CFile::current == FILE_CURRENT && CFile::end == FILE_END);

CFile::CFile() noexcept = default;

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) {
    // Open replaces this placeholder before it returns FALSE, so the thrown object carries the
    // real cause.
    CFileException error(CFileException::none, 0, "");
    if (!Open(lpszFileName, nOpenFlags, &error)) throw error;
}

// A destructor must not throw, hence Abort and not Close.
CFile::~CFile() { Abort(); }

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError) {
    return RaisingMemoryException([&] { return OpenFile(lpszFileName, nOpenFlags, pError); });
}

BOOL CFile::OpenFile(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError) {
    auto fail = [&](DWORD error) {
        if (pError)
            *pError = CFileException(CauseOf(error), static_cast<LONG>(error),
                                     Describe("Cannot open", path_, error).c_str());
        // Set last, because building the message calls the system and may change the thread's
        // value.
        SetLastError(error);
        return FALSE;
    };
    // A null name becomes an empty one, refused below. The path is stored first because the
    // failure text quotes it.
    path_ = lpszFileName ? lpszFileName : "";
    if (IsOpen() || nOpenFlags != modeRead) return fail(ERROR_INVALID_PARAMETER);
    if (path_.empty()) return fail(ERROR_PATH_NOT_FOUND);
    HANDLE handle = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(GetLastError());
    // A pipe, a console or a device has no length and no positions, and a
    // read from it may wait for ever: only disk files are read.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // handle_ is not set yet, so the destructor would not close this handle.
        CloseHandle(handle);
        return fail(ERROR_BAD_FILE_TYPE);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        // Saved before CloseHandle, which may overwrite it.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return fail(error);
    }
    // Assigned after the last check, so a failed open leaves a closed object closed.
    handle_ = handle;
    end_ = static_cast<uint64_t>(size.QuadPart);
    return TRUE;
}

void SystemFile::RaiseFileError(DWORD error, const char *what) const {
    throw RaisingMemoryException(
        [&] { return CFileException(CauseOf(error), static_cast<LONG>(error), Describe(what, path_, error).c_str()); });
}

void SystemFile::FreeDeleter::operator()(unsigned char *p) const noexcept { std::free(p); }

// Testing against the end first keeps the subtraction from wrapping. With end_ 100, 64 bytes asked
// at 90 give 10.
DWORD SystemFile::ReadableAt(uint64_t at, DWORD count) const noexcept {
    if (at >= end_) return 0;
    return static_cast<DWORD>(std::min<uint64_t>(count, end_ - at));
}

// Loops because one ReadFile may deliver less than asked. Leaves position_ to the caller. The
// 64-bit offset is split in two: 0x100000010 becomes OffsetHigh 1 and Offset 0x10.
DWORD SystemFile::ReadAt(uint64_t at, unsigned char *into, DWORD asked) {
    const DWORD count = ReadableAt(at, asked);
    DWORD done = 0;
    while (done < count) {
        // On a handle opened without FILE_FLAG_OVERLAPPED the read is
        // synchronous, at the offset given here.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>((at + done) & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>((at + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_, into + done, count - done, &got, &where)) {
            DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            RaiseFileError(error, "Cannot read");
        }
        // A successful read of nothing also means the end; going on would loop for ever.
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Returns fewer than nCount bytes at the end of the file. A request can span two buffers: with 0
// to 65535 buffered, 100 bytes at 65500 take 36 from the buffer, then a refill at 65536 supplies
// the other 64.
UINT CFile::Read(void *lpBuf, UINT nCount) {
    if (!IsOpen()) RaiseFileError(ERROR_INVALID_HANDLE, "Cannot read");
    auto *out = static_cast<unsigned char *>(lpBuf);
    UINT done = 0;
    while (done < nCount) {
        // Serve what the read-ahead buffer holds at the current position.
        if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
            const auto offset = static_cast<DWORD>(position_ - bufferStart_);
            const DWORD n = std::min<DWORD>(bufferLength_ - offset, nCount - done);
            std::memcpy(out + done, buffer_.get() + offset, n);
            done += n;
            position_ += n;
            continue;
        }
        const DWORD want = nCount - done;
        // A remainder this large gains nothing from the extra copy. ReadAt already loops, so a
        // short result means the end.
        if (want >= kReadAhead) {
            const DWORD got = ReadAt(position_, out + done, want);
            done += got;
            position_ += got;
            break;
        }
        // Allocated at the first small read and kept across Close for the next file.
        if (!buffer_) buffer_.reset(static_cast<unsigned char *>(std::malloc(kReadAhead)));
        if (!buffer_) {  // no room for read-ahead: read directly
            const DWORD got = ReadAt(position_, out + done, want);
            done += got;
            position_ += got;
            break;
        }
        if (ReadableAt(position_, want) == 0) break;  // at or past the end: no call
        // Emptied before the read: if ReadAt raises, the partly overwritten block must not count
        // as valid data.
        bufferLength_ = 0;
        const DWORD got = ReadAt(position_, buffer_.get(), kReadAhead);
        bufferStart_ = position_;
        bufferLength_ = got;
        if (got == 0) break;
    }
    return done;
}

// A target past the end is accepted, and reads there return 0. From the end of a 1000-byte file,
// an offset of -100 gives 900.
uint64_t CFile::Seek(int64_t lOff, UINT nFrom) {
    if (!IsOpen()) RaiseFileError(ERROR_INVALID_HANDLE, "Cannot seek in");
    int64_t base = 0;
    if (nFrom == current) base = static_cast<int64_t>(position_);
    else if (nFrom == end) base = static_cast<int64_t>(GetLength());
    else if (nFrom != begin) RaiseFileError(ERROR_INVALID_PARAMETER, "Cannot seek in");
    const int64_t target = base + lOff;
    if (target < 0) RaiseFileError(ERROR_NEGATIVE_SEEK, "Cannot seek in");
    position_ = static_cast<uint64_t>(target);
    return position_;
}

// Asks the system each time; end_ is the size recorded at the open.
uint64_t CFile::GetLength() const {
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (!IsOpen()) RaiseFileError(ERROR_INVALID_HANDLE, "Cannot measure");
    if (!GetFileSizeEx(handle_, &size)) RaiseFileError(GetLastError(), "Cannot measure");
    return static_cast<uint64_t>(size.QuadPart);
}

void SystemFile::ResetReading() noexcept {
    position_ = 0;
    end_ = 0;
    bufferStart_ = 0;
    bufferLength_ = 0;
}

void CFile::Close() {
    if (!IsOpen()) return;
    HANDLE handle = handle_;
    // Cleared before CloseHandle, so that if the close raises, the destructor does not close the
    // same handle again.
    handle_ = INVALID_HANDLE_VALUE;
    ResetReading();
    if (!CloseHandle(handle)) RaiseFileError(GetLastError(), "Cannot close");
}

void CFile::Abort() noexcept {
    if (!IsOpen()) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    ResetReading();
}
