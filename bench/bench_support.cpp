// The benchmarks' shared pieces: see bench_support.h.
#include "bench_support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace korvane::bench {

// A file already there is kept when its size matches; its bytes are not compared. Blocks are
// written whole and the name holds size >> 20, so size must be a whole number of MiB: 64 MiB gives
// input-64MiB.bin from 64 blocks.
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
        // The fixed nonzero start gives the same bytes on each creation; from zero, the shifts and
        // XORs would yield nothing but zeros.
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

// The time includes starting the shell. A round that does not exit with status 0 ends the process,
// so a returned time stands for successful runs only.
double BestCommandSeconds(int rounds, const std::string &command, long *peakKiB) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit leaves the stdio buffers copied from the parent
            // unflushed, and 127 trips the status check below.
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
    // Flush first, so that text already buffered reaches the original output; then duplicate the
    // descriptor, because freopen closes the one behind stdout.
    std::fflush(stdout);
    std::FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("/dev/null");
    // Line buffering makes each row appear once printed, even into a pipe; it must be set before
    // the first write.
    setvbuf(report, nullptr, _IOLBF, 0);
    return report;
}

std::string Folder(int argc, char **argv) { return argc > 1 ? argv[1] : std::string(KORVANE_BENCH_DATA); }

double Sha1LimitSeconds(std::uint64_t bytes) {
    std::vector<unsigned char> block(16384);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The clock starts after the buffer is filled, so that only digest work is timed. 1 GiB takes
    // 65536 updates; the min below trims a shorter last one.
    const auto start = std::chrono::steady_clock::now();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (std::uint64_t done = 0; done < bytes; done += block.size())
        EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done)));
    EVP_DigestFinal_ex(ctx, digest, &length);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EVP_MD_CTX_free(ctx);
    return seconds;
}

void Shell(const std::string &command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

namespace {

std::vector<char> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The PEM pair is packed into a PKCS#12 file and imported as a store. The constructor ends with a
// non-null context or exits the process, so users need not test for null.
BenchIdentity::BenchIdentity(const std::string &folder)
    : key(folder + "/bench-key.pem"), cert(folder + "/bench-cert.pem") {
    const std::string pfx = folder + "/bench-identity.p12";
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
          "' -subj '/CN=Korvane bench signer' -days 2 2>/dev/null");
    Shell("openssl pkcs12 -export -inkey '" + key + "' -in '" + cert + "' -passout pass:bench -out '" + pfx + "'");
    std::vector<char> bytes = ReadAll(pfx);
    // The blob only points into bytes, so the vector must outlive the import; the password must
    // match the one given to pkcs12 above.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE *>(bytes.data())};
    store_ = PFXImportCertStore(&blob, u"bench", PKCS12_NO_PERSIST_KEY);
    context = store_ ? CertEnumCertificatesInStore(store_, nullptr) : nullptr;
    if (!context) {
        std::fprintf(stderr, "cannot import %s\n", pfx.c_str());
        std::exit(1);
    }
}

BenchIdentity::~BenchIdentity() {
    CertFreeCertificateContext(context);
    CertCloseStore(store_, 0);
}

// The window is '<', two hex digits per signature byte, 64 zeros and '>', so 1000 DER bytes give
// 2066. Split 500 of contentSize 1000 then returns range1Length 500, range2Start 2566 and
// range2Length 500. Each must fit a LONG, so stay below 2^31.
SignedLayout EmbedWindow(const std::string &content, std::uint64_t split, std::uint64_t contentSize,
                         const std::string &signature, const std::string &path) {
    const std::vector<char> der = ReadAll(signature);
    std::string window = "<";
    static const char digits[] = "0123456789ABCDEF";
    for (char c : der) {
        window += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        window += digits[static_cast<unsigned char>(c) & 15];
    }
    window += std::string(64, '0') + ">";
    // The temporary stream closes at the end of this statement, so the window is complete before
    // dd reads it.
    std::ofstream(path + ".window", std::ios::binary) << window;
    // Holes stay holes: the file is made at its size and the parts written in place.
    const std::string dd = "dd bs=1M conv=sparse,notrunc status=none of='" + path + "' ";
    // The old file is removed first because conv=sparse skips zero blocks, where old data would
    // otherwise remain. notrunc keeps the length set by truncate, and the _bytes flags make count,
    // skip and seek count bytes despite bs=1M.
    Shell("rm -f '" + path + "' && truncate -s " + std::to_string(contentSize + window.size()) + " '" + path +
          "' && " + dd + "if='" + content + "' count=" + std::to_string(split) + " iflag=count_bytes && " + dd +
          "if='" + path + ".window' seek=" + std::to_string(split) + " oflag=seek_bytes && " + dd + "if='" +
          content + "' skip=" + std::to_string(split) + " iflag=skip_bytes seek=" +
          std::to_string(split + window.size()) + " oflag=seek_bytes");
    std::remove((path + ".window").c_str());
    return {path, static_cast<LONG>(split), static_cast<LONG>(split + window.size()),
            static_cast<LONG>(contentSize - split)};
}

// size must be the true length of content, since the split and the second range are computed from
// it. An odd size gives its extra byte to the second range: 1001 becomes 500 and 501.
SignedLayout SignedCopy(const BenchIdentity &identity, const std::string &content, std::uint64_t size,
                        const std::string &path) {
    const std::string signature = path + ".der";
    Shell("openssl cms -sign -binary -noattr -md sha1 -outform DER -signer '" + identity.cert + "' -inkey '" +
          identity.key + "' -in '" + content + "' -out '" + signature + "'");
    SignedLayout layout = EmbedWindow(content, size / 2, size, signature, path);
    std::remove(signature.c_str());
    return layout;
}

}  // namespace korvane::bench
