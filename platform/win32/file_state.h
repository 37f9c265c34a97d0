// CFile over Win32 file handles.
//
// Files are opened for reading with share mode 0: the open fails with
// ERROR_SHARING_VIOLATION while any other handle to the file is open, and no
// other open succeeds while this one holds it.
//
// Reads go through a read-ahead buffer, so many small reads cost one ReadFile
// per buffer rather than one each. The object keeps its own position and
// reads at it; the handle's file pointer is not used. The file's size at the
// open is its end (no other handle may write while this one is open): reads
// at or after it return 0 without a system call, so that a plan that runs
// far past the end costs nothing per step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "exceptions.h"
#include "korvane_platform.h"

class CFile {
public:
    enum OpenFlags : UINT { modeRead = 0 };
    enum SeekPosition : UINT { begin = FILE_BEGIN, current = FILE_CURRENT, end = FILE_END };

    CFile() noexcept = default;
    // The opening construction: raises CFileException when the file cannot
    // be opened.
    CFile(LPCSTR lpszFileName, UINT nOpenFlags);
    ~CFile();
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;

    // FALSE, without raising, when the file cannot be opened; the reason goes
    // to *pError when it is given, and stays in the thread's last-error value.
    BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError = nullptr);
    UINT Read(void *lpBuf, UINT nCount);
    uint64_t Seek(int64_t lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    uint64_t GetLength() const;
    void Close();
    // Closes without raising; for paths that are already failing.
    void Abort() noexcept;
    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
    struct FreeDeleter {
        void operator()(unsigned char *p) const noexcept;
    };

    BOOL OpenFile(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError);
    [[noreturn]] void RaiseFileError(DWORD error, const char *what) const;
    // Up to `count` bytes at `at`, fewer only at the end of the file.
    DWORD ReadAt(uint64_t at, unsigned char *into, DWORD count);
    // How many of `count` bytes at `at` lie before the end.
    DWORD ReadableAt(uint64_t at, DWORD count) const noexcept;
    // Forgets the position and what the read-ahead buffer holds.
    void ResetReading() noexcept;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;  // the file's size at the open
    std::unique_ptr<unsigned char, FreeDeleter> buffer_;
    uint64_t bufferStart_ = 0;
    DWORD bufferLength_ = 0;
};
