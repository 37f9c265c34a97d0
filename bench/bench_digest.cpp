// CalcHash_SHA1_D against `openssl dgst -sha1` over a 1 GiB page-cached file.
// A ratio above 1 means the library is faster than the peer.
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

    const double peer = BestCommandSeconds(rounds, "openssl dgst -sha1 '" + file + "' > /dev/null");
    std::fprintf(report, "peer: openssl dgst -sha1         %7.3f s  %7.1f MiB/s\n", peer, 1024.0 / peer);

    int failures = 0;
    for (DWORD chunk : {512u, 4096u, 1u << 20}) {
        const double ours = BestSeconds(rounds, [&] {
            BYTE digest[20];
            DWORD length = 0;
            char errorText[1024];
            if (CalcHash_SHA1_D(file.c_str(), static_cast<DWORD>(size - 1), digest, &length, chunk,
                                errorText) != 0)
                ++failures;
        });
        std::fprintf(report, "CalcHash_SHA1_D chunk %-8u   %7.3f s  %7.1f MiB/s  ratio %.2f\n", chunk, ours,
                    1024.0 / ours, peer / ours);
    }
    return failures ? 1 : 0;
}
