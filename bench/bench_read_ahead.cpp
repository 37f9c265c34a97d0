// CalcHash_SHA1_D with a 512-byte chunk against the same call with a 1 MiB
// chunk, over a 64 MiB page-cached file: what the file class's read-ahead
// saves on small reads. A ratio near 1 means small chunks cost no more than
// large ones; without read-ahead each 512-byte read is one system read.
// Runs on every platform (under Wine for the Windows build); the report goes
// to standard error, since the export writes line feeds to standard output.
#include <cstdio>
#include <string>

#include "portable_digest.h"

namespace {

constexpr unsigned kSize = 64u << 20;

}  // namespace

using namespace korvane::bench;

int main(int argc, char **argv) {
    const std::string path = MakePatternFile(argc > 1 ? argv[1] : "korvane-bench-read-ahead.bin", kSize);
    BestDigestSeconds(path, kSize, 1u << 20, 1);  // into the page cache
    const double large = BestDigestSeconds(path, kSize, 1u << 20);
    const double small = BestDigestSeconds(path, kSize, 512);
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
