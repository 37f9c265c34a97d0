// CalcHash_SHA1_D over a 1 GiB page-cached file against two peers measured in
// the same run: the machine's SHA-1 limit (EVP SHA-1 over a 16 KiB buffer in
// memory) and `openssl dgst -sha1` on the same file. A ratio above 1 means the
// library is faster than the peer. The kept input file's pages may have been
// dropped and read back one by one since it was made, which makes the
// kernel's copies out of the page cache slower; the last row is the same call
// on a copy written in this run, as the signing and verification benchmarks
// use.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "korvane.h"

int main(int argc, char **argv) {
    using namespace korvane::bench;
    const std::uint64_t size = 1ull << 30;
    const std::string file = LargeFile(Folder(argc, argv), size);
    const int rounds = 5;
    std::FILE *report = TakeReportStream();

    const double peer = BestCommandSeconds(rounds, "openssl dgst -sha1 '" + file + "' > /dev/null");
    // The limit and the library take turns, so that a busy moment of the
    // machine falls on both alike; the best of each counts.
    const DWORD chunks[] = {512u, 4096u, 1u << 20};
    double limit = 1e30, best[3] = {1e30, 1e30, 1e30};
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        limit = std::min(limit, BestSeconds(1, [&] { Sha1LimitSeconds(size); }));
        for (int i = 0; i < 3; ++i)
            best[i] = std::min(best[i], BestSeconds(1, [&] {
                                   BYTE digest[20];
                                   DWORD length = 0;
                                   char errorText[1024];
                                   if (CalcHash_SHA1_D(file.c_str(), static_cast<DWORD>(size - 1), digest, &length,
                                                       chunks[i], errorText) != 0)
                                       ++failures;
                               }));
    }
    std::fprintf(report, "peer: SHA-1 limit (EVP, 16 KiB)  %7.3f s  %7.1f MiB/s\n", limit, 1024.0 / limit);
    std::fprintf(report, "peer: openssl dgst -sha1         %7.3f s  %7.1f MiB/s\n", peer, 1024.0 / peer);
    for (int i = 0; i < 3; ++i)
        std::fprintf(report, "CalcHash_SHA1_D chunk %-8u   %7.3f s  %7.1f MiB/s  %.2f of openssl  %.2f of the SHA-1 limit%s\n",
                     chunks[i], best[i], 1024.0 / best[i], peer / best[i], limit / best[i],
                     chunks[i] == 4096 ? " (goal >= 0.85)" : "");
    std::fprintf(report, "chunk 512 against chunk 4096: %.2f (goal >= 0.95)\n", best[1] / best[0]);

    const std::string copy = file + ".fresh";
    Shell("cp '" + file + "' '" + copy + "'");
    double fresh = 1e30, freshLimit = 1e30;
    for (int round = 0; round < rounds; ++round) {
        freshLimit = std::min(freshLimit, BestSeconds(1, [&] { Sha1LimitSeconds(size); }));
        fresh = std::min(fresh, BestSeconds(1, [&] {
                             BYTE digest[20];
                             DWORD length = 0;
                             failures += CalcHash_SHA1_D(copy.c_str(), static_cast<DWORD>(size - 1), digest, &length,
                                                         4096, nullptr) != 0;
                         }));
    }
    std::remove(copy.c_str());
    std::fprintf(report, "CalcHash_SHA1_D chunk 4096, a copy written in this run  %7.3f s  %7.1f MiB/s  %.2f of the SHA-1 limit (%.3f s)\n",
                 fresh, 1024.0 / fresh, freshLimit / fresh, freshLimit);
    return failures ? 1 : 0;
}
