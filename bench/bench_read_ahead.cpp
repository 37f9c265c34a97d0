// CalcHash_SHA1_D with a 512-byte chunk against the same call with a 1 MiB
// chunk, over a 64 MiB page-cached file: what the file class's read-ahead
// saves on small reads. A ratio near 1 means small chunks cost no more than
// large ones; without read-ahead each 512-byte read is one system read.
// Runs on every platform (under Wine for the Windows build); the report goes
// to standard error, since the export writes line feeds to standard output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "korvane.h"

namespace {

constexpr unsigned kSize = 64u << 20;

std::string MakeFile(const std::string &path) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (unsigned written = 0; written < kSize; written += static_cast<unsigned>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return path;
}

// Best of three wall-clock times of a whole-file digest, in seconds; negative
// when a call fails.
double DigestSeconds(const std::string &path, DWORD chunk) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        BYTE digest[KORVANE_SHA1_LENGTH];
        DWORD length = 0;
        char errorText[KORVANE_ERROR_TEXT_SIZE];
        const auto start = std::chrono::steady_clock::now();
        if (CalcHash_SHA1_D(path.c_str(), kSize, digest, &length, chunk, errorText) != KORVANE_OK) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string path = MakeFile(argc > 1 ? argv[1] : "korvane-bench-read-ahead.bin");
    DigestSeconds(path, 1u << 20);  // into the page cache
    const double large = DigestSeconds(path, 1u << 20);
    const double small = DigestSeconds(path, 512);
    std::remove(path.c_str());
    if (large < 0 || small < 0) {
        std::fprintf(stderr, "CalcHash_SHA1_D failed\n");
        return 1;
    }
    std::fprintf(stderr, "peer: CalcHash_SHA1_D chunk 1 MiB  %7.3f s  %7.1f MiB/s\n", large, 64 / large);
    std::fprintf(stderr, "CalcHash_SHA1_D chunk 512        %7.3f s  %7.1f MiB/s  ratio %.2f (time, 512 / 1 MiB)\n",
                 small, 64 / small, small / large);
    return 0;
}
