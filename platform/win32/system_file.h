// What CFile (file.h) holds on Windows: a file handle, the position and the
// read-ahead buffer.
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

class SystemFile {
protected:
    bool HoldsFile() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

    struct FreeDeleter {
        void operator()(unsigned char *p) const noexcept;
    };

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
