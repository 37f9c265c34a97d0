// The platform's exception classes. Every kind carries its own text; the call
// frame asks for it with GetErrorMessage and turns the exception into 404.
#pragma once

#include <new>

#include "korvane_platform.h"

class CException {
public:
    virtual ~CException() = default;
    // Copies at most nMaxError - 1 characters and a NUL; FALSE when there is
    // no text to give.
    virtual BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError,
                                 UINT *pnHelpContext = nullptr) const;

protected:
    explicit CException(const char *text);

private:
    char text_[1024];
};

class CFileException : public CException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    CFileException(int cause, LONG osError, const char *text)
        : CException(text), m_cause(cause), m_lOsError(osError) {}
    int m_cause;
    LONG m_lOsError;
};

class CMemoryException : public CException {
public:
    CMemoryException() : CException("Out of memory: the requested block cannot be allocated.") {}
};

// Runs `step`, raising the platform's memory exception where the standard
// library's allocation fails, so that the frame reports it as any other.
template <class Step>
decltype(auto) RaisingMemoryException(Step &&step) {
    try {
        return step();
    } catch (const std::bad_alloc &) {
        throw CMemoryException();
    }
}

// Raised by the frame for arguments outside the exports' contract.
class CInvalidArgException : public CException {
public:
    explicit CInvalidArgException(const char *text) : CException(text) {}
};
