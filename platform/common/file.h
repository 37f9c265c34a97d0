// CFile: a file opened for reading, as the signing calls read it. One
// declaration for every system; what each system holds (its handle, the
// position, a read-ahead buffer) and how it shares the file with others is
// in its own system_file.h.
#pragma once

#include <cstdint>

#include "exceptions.h"
#include "system_file.h"
#include "korvane_platform.h"

class CFile : private SystemFile {
public:
    enum OpenFlags : UINT { modeRead = 0 };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() noexcept;
    // The opening construction: raises CFileException when the file cannot
    // be opened.
    CFile(LPCSTR lpszFileName, UINT nOpenFlags);
    ~CFile();
    CFile(const CFile &) = delete;
    CFile &operator=(const CFile &) = delete;

    // FALSE, without raising, when the file cannot be opened; the reason goes
    // to *pError when it is given, and to the thread's last-error value.
    BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError = nullptr);
    UINT Read(void *lpBuf, UINT nCount);
    uint64_t Seek(int64_t lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    uint64_t GetLength() const;
    void Close();
    // Closes without raising; for paths that are already failing.
    void Abort() noexcept;
    bool IsOpen() const noexcept { return HoldsFile(); }

private:
    BOOL OpenFile(LPCSTR lpszFileName, UINT nOpenFlags, CFileException *pError);
};
