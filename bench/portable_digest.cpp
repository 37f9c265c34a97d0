// The benchmarks' pieces for every platform: see portable_digest.h.
#include "portable_digest.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace korvane::bench {

std::string MakePatternFile(const std::string &path, std::uint64_t size) {
    std::vector<char> block(1 << 20);
    // The low byte of i * 131 repeats every 256 bytes; the XOR with i >> 9 varies it between
    // neighbouring 512-byte stretches: byte 0 is 0, byte 512 is 1.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < size; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    return path;
}

// The first failed call ends the rounds with -1, so callers must test for a negative result before
// computing rates or ratios. The fastest round counts, as it is the least disturbed by other load.
double BestDigestSeconds(const std::string &path, DWORD length, DWORD chunk, int rounds) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        BYTE digest[KORVANE_SHA1_LENGTH];
        DWORD digestLength = 0;
        char errorText[KORVANE_ERROR_TEXT_SIZE];
        const auto start = std::chrono::steady_clock::now();
        if (CalcHash_SHA1_D(path.c_str(), length, digest, &digestLength, chunk, errorText) != KORVANE_OK) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace korvane::bench
