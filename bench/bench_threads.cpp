// Thread scaling: N threads, each digesting its own 128 MiB page-cached file
// with CalcHash_SHA1_D at chunk 4096, for N = 1, 2, 4, 8. The peer is one
// thread digesting the same files one after another. Prints a table for
// plot.sh (threads, seconds, MiB/s in all, speed-up over one thread) and the
// figure for eight files: eight threads against one.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "korvane.h"

namespace {

using namespace korvane::bench;

constexpr DWORD kChunk = 4096;
std::atomic<int> g_failures{0};

void Digest(const std::string &path, std::uint64_t size) {
    BYTE digest[20];
    DWORD digestLength = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    if (CalcHash_SHA1_D(path.c_str(), static_cast<DWORD>(size), digest, &digestLength, kChunk, errorText) != 0)
        ++g_failures;
}

double InParallel(const std::vector<std::string> &files, unsigned count, std::uint64_t size) {
    return BestSeconds(3, [&] {
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < count; ++i) threads.emplace_back([&, i] { Digest(files[i], size); });
    });
}

double OneAfterAnother(const std::vector<std::string> &files, unsigned count, std::uint64_t size) {
    return BestSeconds(3, [&] {
        for (unsigned i = 0; i < count; ++i) Digest(files[i], size);
    });
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = Folder(argc, argv);
    const std::uint64_t size = 128ull << 20;
    const double mib = static_cast<double>(size >> 20);
    const unsigned most = 8;
    std::vector<std::string> files;
    for (unsigned i = 0; i < most; ++i) files.push_back(LargeFile(folder + "/threads/" + std::to_string(i), size));
    std::FILE *report = TakeReportStream();

    std::fprintf(report, "# CalcHash_SHA1_D chunk %u, one %.0f MiB page-cached file per thread, best of 3; %u cores\n",
                 kChunk, mib, std::thread::hardware_concurrency());
    std::fprintf(report, "# threads\tseconds\tMiB/s\tspeed-up\n");
    double single = 0, parallel = 0;
    for (unsigned count = 1; count <= most; count *= 2) {
        const double seconds = InParallel(files, count, size);
        if (count == 1) single = seconds;
        if (count == most) parallel = seconds;
        std::fprintf(report, "%u\t%.3f\t%.1f\t%.2f\n", count, seconds, count * mib / seconds,
                     count * single / seconds);
    }
    const double serial = OneAfterAnother(files, most, size);
    std::fprintf(report, "# %u files: one thread %.3f s, %u threads %.3f s, ratio %.2f (goal >= 6)\n", most, serial,
                 most, parallel, serial / parallel);
    return g_failures ? 1 : 0;
}
