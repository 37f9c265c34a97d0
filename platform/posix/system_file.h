// What CFile (file.h) holds on POSIX: a descriptor, its position and the
// read-ahead buffer.
//
// Opening takes an exclusive lock on the open file (flock, LOCK_EX|LOCK_NB)
// and fails while another holder has one, so two opens of one file through
// this class exclude each other, in one process or many. The lock is
// advisory: a program that opens the file without taking the lock is not kept
// out, and on file systems that do not support flock (some network mounts)
// the open fails as if the file were held.
//
// Reads go through a read-ahead buffer, so many small reads cost one system
// call per buffer rather than one each; large reads go straight into the
// caller's memory. For a regular file the end is taken at the open, under the
// lock: reads at or past it return 0 without a system call. A writer that
// ignores the lock and shortens the file makes reads return what the kernel
// still has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "exceptions.h"
#include "korvane_platform.h"

class SystemFile {
protected:
    bool HoldsFile() const noexcept { return fd_ >= 0; }

    // Gives the read-ahead block back to the thread's spare slot, so that
    // the next file the thread reads takes it without a new allocation (the
    // block is above malloc's mmap threshold: each one would be an mmap, a
    // munmap and its page faults).
    struct BlockReturn {
        void operator()(unsigned char *p) const noexcept;
    };
    [[noreturn]] void RaiseFileError(int cause, int error, const char *what) const;
    void StartReading(bool regular, std::uint64_t size) noexcept;
    std::size_t ReadRaw(std::uint64_t at, unsigned char *into, std::size_t count);
    std::size_t ReadableAt(std::uint64_t at, std::size_t count) const noexcept;
    std::size_t ReadAvailable(unsigned char *out, std::size_t want);
    std::size_t TakeBuffered(unsigned char *into, std::size_t count) noexcept;
    bool Refill(const unsigned char *target);
    void NoteEndAt(std::uint64_t at) noexcept;

    int fd_ = -1;
    std::string path_;
    std::uint64_t position_ = 0;
    // The end as far as this object knows it; only for regular files.
    bool endKnown_ = false;
    std::uint64_t end_ = 0;
    std::unique_ptr<unsigned char, BlockReturn> buffer_;
    const unsigned char *bufferData_ = nullptr;  // inside buffer_
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
};
