// What a length past the end of the file costs CalcHash_SHA1_D, on every
// platform (under Wine for the Windows build): the call with the "whole
// file" value 0xFFFFFFFF against the peer, the same call with the file's own
// length, over a 64 MiB page-cached file, and the cost of one planned step
// past the end; then a 1000-byte file with 0xFFFFFFFF, where nearly every
// step lies past the end. The report goes to standard error, since the
// export writes line feeds to standard output.
#include <cstdio>
#include <string>

#include "portable_digest.h"

using namespace korvane::bench;

namespace {

constexpr DWORD kWholeFile = 0xFFFFFFFFu;

unsigned long long Steps(unsigned long long length, DWORD chunk) { return (length + chunk - 1) / chunk; }

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : std::string();
    const DWORD size = 64u << 20;
    const std::string large = MakePatternFile(folder + "korvane-bench-past-end.bin", size);
    const std::string small = MakePatternFile(folder + "korvane-bench-past-end-small.bin", 1000);
    BestDigestSeconds(large, size, 1u << 20, 1);  // into the page cache
    int failures = 0;
    std::fprintf(stderr, "file: 64 MiB, page-cached; best of 3 each\n");
    for (DWORD chunk : {4096u, 512u}) {
        const double own = BestDigestSeconds(large, size, chunk);
        const double past = BestDigestSeconds(large, kWholeFile, chunk);
        const double tiny = BestDigestSeconds(small, kWholeFile, chunk, 1);
        if (own < 0 || past < 0 || tiny < 0) {
            ++failures;
            continue;
        }
        const double emptySteps = static_cast<double>(Steps(kWholeFile, chunk) - Steps(size, chunk));
        std::fprintf(stderr,
                     "CalcHash_SHA1_D chunk %-4lu peer (own length) %7.3f s  0xFFFFFFFF %7.3f s  ratio %.3f"
                     "  %.1f ns per empty step; 1000-byte file with 0xFFFFFFFF: %.3f s\n",
                     static_cast<unsigned long>(chunk), own, past, past / own, (past - own) / emptySteps * 1e9, tiny);
    }
    std::remove(large.c_str());
    std::remove(small.c_str());
    if (failures) std::fprintf(stderr, "CalcHash_SHA1_D failed\n");
    return failures ? 1 : 0;
}
