// The one file a fuzz target writes each input into: an unnamed file (on
// /dev/shm where there is one) made once per run, opened by the exports
// through /proc/self/fd, and rewritten in place for each input. It has no
// name to remove, so no run, not even one that stops at a finding, leaves it
// behind, and no input pays for creating or removing a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "signature_window.h"

namespace korvane::fuzz {

inline int FileDescriptor() {
    static const int fd = [] {
        for (const char *folder : {"/dev/shm", "/tmp"}) {
            const int made = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (made >= 0) return made;
        }
        std::abort();
    }();
    return fd;
}

inline const std::string &FilePath() {
    static const std::string path = "/proc/self/fd/" + std::to_string(FileDescriptor());
    return path;
}

inline void WriteFile(const std::uint8_t *data, std::size_t size) {
    const int fd = FileDescriptor();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
}

// A bound from 4 fuzzed bytes: mostly near the file (64 bytes either side of
// it, so below zero and past the end), sometimes any 32-bit value.
inline std::int32_t Bound(const std::uint8_t *raw, std::size_t fileSize) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | raw[i];
    if ((value & 0xF0000000u) == 0xF0000000u) return static_cast<std::int32_t>(value << 4);
    return static_cast<std::int32_t>(value % (fileSize + 128)) - 64;
}

// Whether the window text of `range` fits what a fuzzing run can afford: at
// most 256 bytes beyond the file. A negative length is affordable, since it
// is refused before any allocation.
inline bool AffordableText(const korvane::ByteRange &range, std::size_t fileSize) {
    return korvane::WindowTextLength(range) <= static_cast<std::int64_t>(fileSize) + 256;
}

// The same for bounds the locator has still to correct. Each bound may move by
// up to 59 bytes either way, so the text length may change by up to 118, and
// one near the 32-bit wrap can turn from negative into 2 GiB on the way; the
// two extreme moves show whether it can.
inline bool AffordableWhateverTheLocatorFinds(const korvane::ByteRange &range, std::size_t fileSize) {
    constexpr std::uint32_t kReach = 59;
    auto moved = [&](std::uint32_t by1, std::uint32_t by2) {
        korvane::ByteRange r = range;
        r.range1Length = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.range1Length) + by1);
        r.range2Start = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.range2Start) + by2);
        return AffordableText(r, fileSize);
    };
    return moved(kReach, 0u - kReach) && moved(0u - kReach, kReach);
}

}  // namespace korvane::fuzz
