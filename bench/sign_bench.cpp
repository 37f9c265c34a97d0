// SignMessage_SHA1_ALL over a page-cached 1 GiB file at chunk sizes 4096 and
// 512, against `openssl cms -sign` on the same file: throughput ratios and the
// peak resident memory of each.
//
//   korvane_bench_sign [size in MiB, default 1024] [folder, default /tmp]
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "korvane.h"

// POSIX leaves this declaration to the program. TimeOpenssl passes it to posix_spawnp so that the
// child runs with this process's environment.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// One throwaway RSA identity serves both sides, so the key size and the certificate are the same
// in each measurement. The member initialisers create the key and the empty certificate before the
// constructor body fills them in. The certificate takes its own reference to the key, which is why
// the destructor frees both.
struct Signer {
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509 *cert = X509_new();
    Signer() {
        // The version field counts from zero, so 2 means X.509 version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // The validity window runs from 3600 seconds before now to 3600 seconds after it.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Korvane bench signer"), -1, -1, 0);
        // Issuer and subject are the same name and the key signs its own certificate, which makes
        // it self-signed. Signing comes last because the signature covers the fields set above;
        // changing one afterwards would invalidate it.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~Signer() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // The key is written without a cipher, so the openssl child can read it without asking for a
    // passphrase.
    void WritePem(const std::string &keyPath, const std::string &certPath) const {
        FILE *k = std::fopen(keyPath.c_str(), "w");
        FILE *c = std::fopen(certPath.c_str(), "w");
        if (!k || !c) throw std::runtime_error("cannot write the PEM files");
        PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_X509(c, cert);
        std::fclose(k);
        std::fclose(c);
    }
    std::vector<unsigned char> Pkcs12() const {
        // The password given here must match the one main passes to PFXImportCertStore. The zeros
        // select the library's default algorithms and iteration counts.
        PKCS12 *p12 = PKCS12_create("bench", "bench", key, cert, nullptr, 0, 0, 0, 0, 0);
        std::vector<unsigned char> out(static_cast<std::size_t>(i2d_PKCS12(p12, nullptr)));
        // The first i2d call only returned the length. This second one writes the bytes and moves
        // the pointer it is given, so it gets a copy of the start address.
        unsigned char *p = out.data();
        i2d_PKCS12(p12, &p);
        PKCS12_free(p12);
        return out;
    }
};

// Repeats a 1 MiB patterned block, so the memory used here does not grow with the file. A failed
// write leaves the stream failed, which the single check after the loop then sees.
void WriteFile(const std::string &path, std::size_t mebibytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + 3) % 251);
    for (std::size_t i = 0; i < mebibytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void ReadThrough(const std::string &path) {  // into the page cache
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    // A short last read sets the fail state but still reports its bytes through gcount, so the
    // loop ends only on a read that yields nothing. A file of 1.5 MiB takes a full read, a half
    // read and an empty one.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount()) {
    }
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that never falls, so a later reading
// includes the peaks of earlier work.
long SelfPeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long HighWaterKib(pid_t pid) {
    // The kernel gives VmHWM in KiB. The result is 0 when the file cannot be opened or has no such
    // line, as for a child that has already exited; the caller's max then keeps the earlier
    // sample.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct Run {
    double seconds;
    long peakKib;
};

Run TimeKorvane(const std::string &path, PCCERT_CONTEXT cert, DWORD chunkSize) {
    std::vector<BYTE> out(16384);
    // Goes in as the room available and comes back as the signature's length, so it is set afresh
    // for each run.
    DWORD length = static_cast<DWORD>(out.size());
    const auto start = Clock::now();
    ResultCode rc = SignMessage_SHA1_ALL(path.c_str(), cert, out.data(), &length, chunkSize, "");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0 || length > out.size()) throw std::runtime_error("SignMessage_SHA1_ALL failed: " + std::to_string(rc));
    return {seconds, SelfPeakKib()};
}

Run TimeOpenssl(const std::string &path, const std::string &keyPath, const std::string &certPath,
                const std::string &outPath) {
    std::vector<std::string> args = {"openssl", "cms",     "-sign",  "-md",    "sha1",   "-noattr",
                                     "-binary", "-outform", "DER",   "-in",    path,     "-signer",
                                     certPath,  "-inkey",  keyPath, "-out",   outPath};
    // These pointers refer to the strings in args, so args must not change or go away before the
    // spawn. The null entry ends the list.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start openssl");
    // The child's ru_maxrss would count the pages it shared with this process
    // before exec, so its own high-water mark is read while it runs.
    long peakKib = 0;
    int status = 0;
    // Polls about every 2 ms, so the time may run over by roughly one sleep and the peak is the
    // highest value sampled before the child ended.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        peakKib = std::max(peakKib, HighWaterKib(pid));
        usleep(2000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl cms -sign failed");
    return {std::chrono::duration<double>(Clock::now() - start).count(), peakKib};
}

template <class F>
Run Best(int times, F run) {  // the fastest of a few runs: the least disturbed
    Run best = run();
    for (int i = 1; i < times; ++i) {
        Run r = run();
        if (r.seconds < best.seconds) best.seconds = r.seconds;
        if (r.peakKib > best.peakKib) best.peakKib = r.peakKib;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    // The process id keeps simultaneous runs apart and lets the clean-up at the end remove this
    // run's folder alone.
    const std::filesystem::path folder =
        std::filesystem::path(argc > 2 ? argv[2] : "/tmp") / ("korvane-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string small = (folder / "small").string(), large = (folder / "large").string();
    const std::string keyPath = (folder / "key.pem").string(), certPath = (folder / "cert.pem").string();
    int exitCode = 0;
    try {
        Signer signer;
        signer.WritePem(keyPath, certPath);
        std::vector<unsigned char> pfx = signer.Pkcs12();
        // The blob only points into pfx, so pfx must outlive the import.
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
        HCERTSTORE store = PFXImportCertStore(&blob, u"bench", PKCS12_NO_PERSIST_KEY);
        PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
        if (!cert) throw std::runtime_error("PKCS#12 import failed");

        WriteFile(small, 16);
        WriteFile(large, mebibytes);
        ReadThrough(large);
        // The small file must be signed before the large ones. The peak never falls, so measured
        // later it could not show whether memory grows with the file size.
        const Run small4096 = TimeKorvane(small, cert, 4096);
        const Run k4096 = Best(3, [&] { return TimeKorvane(large, cert, 4096); });
        const Run k512 = Best(3, [&] { return TimeKorvane(large, cert, 512); });
        const Run peer = Best(3, [&] { return TimeOpenssl(large, keyPath, certPath, (folder / "out.p7s").string()); });
        const Run limit = Best(3, [&] { return Run{korvane::bench::Sha1LimitSeconds(mebibytes << 20), 0}; });

        const double mib = static_cast<double>(mebibytes);
        std::printf("file: %zu MiB, page-cached; best of 3\n", mebibytes);
        std::printf("%-44s %9.1f MiB/s  peak RSS %7ld KiB\n", "openssl cms -sign -md sha1 -noattr -binary", mib / peer.seconds,
                    peer.peakKib);
        std::printf("%-44s %9.1f MiB/s\n", "SHA-1 limit (EVP over a 16 KiB buffer)", mib / limit.seconds);
        // Ratios divide the other side's seconds by the library's, so above 1 means the library is
        // faster: 2.0 s against 1.6 s prints 1.25.
        std::printf("%-44s %9.1f MiB/s  peak RSS %7ld KiB  %.2f of openssl, %.2f of the SHA-1 limit (goal >= 0.85)\n",
                    "SignMessage_SHA1_ALL chunkSize 4096", mib / k4096.seconds, k4096.peakKib,
                    peer.seconds / k4096.seconds, limit.seconds / k4096.seconds);
        std::printf("%-44s %9.1f MiB/s  peak RSS %7ld KiB  %.2f of openssl, %.2f of chunk 4096 (goal >= 0.95)\n",
                    "SignMessage_SHA1_ALL chunkSize 512", mib / k512.seconds, k512.peakKib,
                    peer.seconds / k512.seconds, k4096.seconds / k512.seconds);
        std::printf("self peak RSS after a 16 MiB file: %ld KiB; after the %zu MiB runs: %ld KiB\n",
                    small4096.peakKib, mebibytes, k512.peakKib);
        CertFreeCertificateContext(cert);
        CertCloseStore(store, 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane_bench_sign: %s\n", e.what());
        exitCode = 1;
    }
    // Reached after success and after a caught exception alike, so the key and the large files are
    // removed in both cases.
    std::filesystem::remove_all(folder);
    return exitCode;
}
