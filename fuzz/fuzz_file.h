// The one file a fuzz target writes each input into: made once per run and
// unlinked by the target while open, so that no run leaves it behind.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvane::fuzz {

inline const std::string &FilePath() {
    static const std::string path = [] {
        char name[] = "/tmp/korvane-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

inline void WriteFile(const std::uint8_t *data, std::size_t size) {
    std::FILE *out = std::fopen(FilePath().c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
}

// A bound from 4 fuzzed bytes: mostly near the file (64 bytes either side of
// it, so below zero and past the end), sometimes any 32-bit value.
inline std::int32_t Bound(const std::uint8_t *raw, std::size_t fileSize) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | raw[i];
    if ((value & 0xF0000000u) == 0xF0000000u) return static_cast<std::int32_t>(value << 4);
    return static_cast<std::int32_t>(value % (fileSize + 128)) - 64;
}

}  // namespace korvane::fuzz
