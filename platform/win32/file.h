// CFile over Win32 file handles.
//
// Files are opened for reading with share mode 0: the open fails with
// ERROR_SHARING_VIOLATION while any other handle to the file is open, and no
// other open succeeds while this one holds it. Each Read is one ReadFile at
// the current file pointer, as the caller's chunk size asks.
#pragma once

#include <cstdint>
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
    BOOL OpenFile(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError);
    [[noreturn]] void RaiseFileError(DWORD error, const char *what) const;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;
};
