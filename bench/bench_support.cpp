#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace korvane::bench {

std::string LargeFile(const std::string &folder, std::uint64_t size) {
    std::filesystem::create_directories(folder);
    std::string path = folder + "/input-" + std::to_string(size >> 20) + "MiB.bin";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size) {
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::perror(path.c_str());
            std::exit(1);
        }
        std::vector<unsigned char> block(1 << 20);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t written = 0; written < size; written += block.size()) {
            for (auto &b : block) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                b = static_cast<unsigned char>(state);
            }
            std::fwrite(block.data(), 1, block.size(), out);
        }
        std::fclose(out);
    }
    // Read it through once so that every run finds it cached.
    int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return path;
}

double BestSeconds(int rounds, const std::function<void()> &work) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) best = seconds;
    }
    return best;
}

double BestCommandSeconds(int rounds, const std::string &command, long *peakKiB) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "peer failed: %s\n", command.c_str());
            std::exit(1);
        }
        if (peakKiB) *peakKiB = usage.ru_maxrss;
        if (seconds < best) best = seconds;
    }
    return best;
}

long SelfPeakKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::FILE *TakeReportStream() {
    std::fflush(stdout);
    std::FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("/dev/null");
    setvbuf(report, nullptr, _IOLBF, 0);
    return report;
}

std::string Folder(int argc, char **argv) { return argc > 1 ? argv[1] : std::string(KORVANE_BENCH_DATA); }

}  // namespace korvane::bench
