// Shared pieces of the benchmark programs: a large page-cached input file,
// wall-clock timing, the peak memory of this process and of peers, the
// machine's SHA-1 limit, a signing identity and signed files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "korvane.h"

namespace korvane::bench {

// A file of `size` bytes of varied content under the folder, created once and
// read through so that it sits in the page cache.
std::string LargeFile(const std::string &folder, std::uint64_t size);

// Best of `rounds` wall-clock times of `work`, in seconds.
double BestSeconds(int rounds, const std::function<void()> &work);

// Runs a shell command `rounds` times; best wall-clock seconds, and the peak
// resident size of the command in KiB.
double BestCommandSeconds(int rounds, const std::string &command, long *peakKiB = nullptr);

// The named peer "SHA-1 limit": seconds for OpenSSL's EVP SHA-1 over `bytes`
// bytes fed as one 16 KiB buffer again and again, so that the data is always
// in the first-level cache and nothing but the hashing is measured.
double Sha1LimitSeconds(std::uint64_t bytes);

long SelfPeakKiB();  // this process's peak resident size so far

std::string Folder(int argc, char **argv);

// The report goes to the original standard output; the process's own standard
// output, where CalcHash_SHA1_D writes its line feeds, goes to /dev/null.
std::FILE *TakeReportStream();  // argv[1] or the build folder's bench-data

void Shell(const std::string &command);  // exits when the command fails

// An RSA-2048 key with a self-signed certificate, made with the openssl
// command: as PEM files for the peers and as a certificate context with its
// key for the signing exports.
class BenchIdentity {
public:
    explicit BenchIdentity(const std::string &folder);
    ~BenchIdentity();
    BenchIdentity(const BenchIdentity &) = delete;
    BenchIdentity &operator=(const BenchIdentity &) = delete;
    std::string key, cert;
    PCCERT_CONTEXT context = nullptr;

private:
    HCERTSTORE store_ = nullptr;
};

// A file laid out as the library's callers lay it out: `content` split at
// `split` around a window holding the DER `signature` in hex.
struct SignedLayout {
    std::string path;
    LONG range1Length, range2Start, range2Length;
};
SignedLayout EmbedWindow(const std::string &content, std::uint64_t split, std::uint64_t contentSize,
                         const std::string &signature, const std::string &path);

// Signs `content` (of `size` bytes) with the identity through `openssl cms
// -sign` (SHA-1, no attributes) and embeds the signature in the middle of a
// copy at `path`.
SignedLayout SignedCopy(const BenchIdentity &identity, const std::string &content, std::uint64_t size,
                        const std::string &path);

}  // namespace korvane::bench
