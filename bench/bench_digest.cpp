// CalcHash_SHA1_D over a 1 GiB page-cached file against two peers measured in
// the same run: the machine's SHA-1 limit (EVP SHA-1 over a 16 KiB buffer in
// memory) and `openssl dgst -sha1` on the same file. A ratio above 1 means the
// library is faster than the peer.
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "korvane.h"

int main(int argc, char **argv) {
    using namespace korvane::bench;
    const std::uint64_t size = 1ull << 30;
    const std::string file = LargeFile(Folder(argc, argv), size);
    const int rounds = 3;
    std::FILE *report = TakeReportStream();

    const double limit = BestSeconds(rounds, [&] { Sha1LimitSeconds(size); });
    std::fprintf(report, "peer: SHA-1 limit (EVP, 16 KiB)  %7.3f s  %7.1f MiB/s\n", limit, 1024.0 / limit);
    const double peer = BestCommandSeconds(rounds, "openssl dgst -sha1 '" + file + "' > /dev/null");
    std::fprintf(report, "peer: openssl dgst -sha1         %7.3f s  %7.1f MiB/s\n", peer, 1024.0 / peer);

    int failures = 0;
    double at4096 = 0, at512 = 0;
    for (DWORD chunk : {512u, 4096u, 1u << 20}) {
        const double ours = BestSeconds(rounds, [&] {
            BYTE digest[20];
            DWORD length = 0;
            char errorText[1024];
            if (CalcHash_SHA1_D(file.c_str(), static_cast<DWORD>(size - 1), digest, &length, chunk,
                                errorText) != 0)
                ++failures;
        });
        if (chunk == 4096) at4096 = ours;
        if (chunk == 512) at512 = ours;
        std::fprintf(report, "CalcHash_SHA1_D chunk %-8u   %7.3f s  %7.1f MiB/s  %.2f of openssl  %.2f of the SHA-1 limit%s\n",
                     chunk, ours, 1024.0 / ours, peer / ours, limit / ours, chunk == 4096 ? " (goal >= 0.85)" : "");
    }
    std::fprintf(report, "chunk 512 against chunk 4096: %.2f (goal >= 0.95)\n", at4096 / at512);
    return failures ? 1 : 0;
}
