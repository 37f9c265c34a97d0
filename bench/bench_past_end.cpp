// What a length past the end of the file costs: each export that takes a
// length, called with the file's own length and with the usual "whole file"
// value, over a 512 MiB page-cached file, in one run. The peer is the same
// call with the file's own length; the planned steps past the end read
// nothing, so their cost per step is the difference over their number.
// Last, the extreme case: VerifySignMessage_ALL with range2Length 2^31 - 1 at
// chunk 1 over a small file, about 2^31 empty steps.
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench_support.h"
#include "korvane.h"

namespace {

using namespace korvane::bench;

std::uint64_t Steps(std::uint64_t length, std::uint64_t chunk) { return (length + chunk - 1) / chunk; }

int g_failures = 0;

void Expect(ResultCode rc, ResultCode wanted, const char *what) {
    if (rc != wanted) {
        std::fprintf(stderr, "%s returned %d\n", what, rc);
        ++g_failures;
    }
}

void Digest(const std::string &path, DWORD length, DWORD chunk) {
    BYTE digest[20];
    DWORD digestLength = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    Expect(CalcHash_SHA1_D(path.c_str(), length, digest, &digestLength, chunk, errorText), 0, "CalcHash_SHA1_D");
}

void Sign(const std::string &path, const BenchIdentity &identity, DWORD length, DWORD chunk) {
    BYTE signature[8192];
    DWORD signatureLength = sizeof signature;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    Expect(SignMessage_SHA1_D(path.c_str(), length, identity.context, signature, &signatureLength, chunk, errorText),
           0, "SignMessage_SHA1_D");
}

void Verify(const SignedLayout &file, LONG range2Length, LONG chunk) {
    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    Expect(VerifySignMessage_ALL(file.path.c_str(), 0, file.range1Length, file.range2Start, range2Length, chunk,
                                 &signer, errorText),
           0, "VerifySignMessage_ALL");
    if (signer) CertFreeCertificateContext(signer);
}

// One row: the call with the own length and with the long one, best of three
// each, the ratio and the cost of one step past the end.
void Compare(std::FILE *report, const char *name, std::uint64_t chunk, std::uint64_t own, std::uint64_t past,
             const std::function<void(std::uint64_t)> &call) {
    const double ownSeconds = BestSeconds(3, [&] { call(own); });
    const double pastSeconds = BestSeconds(3, [&] { call(past); });
    const double emptySteps = static_cast<double>(Steps(past, chunk) - Steps(own, chunk));
    std::fprintf(report, "%-22s chunk %-5llu own length %7.3f s  0x%llX %7.3f s  ratio %.3f (goal <= %.1f)"
                         "  %.1f ns per empty step\n",
                 name, static_cast<unsigned long long>(chunk), ownSeconds, static_cast<unsigned long long>(past),
                 pastSeconds, pastSeconds / ownSeconds, chunk >= 4096 ? 1.1 : 1.3,
                 (pastSeconds - ownSeconds) / emptySteps * 1e9);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = Folder(argc, argv);
    const std::uint64_t size = 512ull << 20;
    const std::string file = LargeFile(folder, size);
    std::FILE *report = TakeReportStream();
    BenchIdentity identity(folder);
    const SignedLayout signedFile = SignedCopy(identity, file, size, folder + "/past-end-signed.bin");
    const std::string small = LargeFile(folder, 1ull << 20);
    const SignedLayout signedSmall = SignedCopy(identity, small, 1ull << 20, folder + "/past-end-small.bin");
    std::fprintf(report, "file: 512 MiB, page-cached; best of 3 each\n");

    for (DWORD chunk : {4096u, 512u}) {
        Compare(report, "CalcHash_SHA1_D", chunk, size, 0xFFFFFFFFu,
                [&](std::uint64_t length) { Digest(file, static_cast<DWORD>(length), chunk); });
        Compare(report, "SignMessage_SHA1_D", chunk, size, 0xFFFFFFFFu,
                [&](std::uint64_t length) { Sign(file, identity, static_cast<DWORD>(length), chunk); });
        Compare(report, "VerifySignMessage_ALL", chunk, static_cast<std::uint64_t>(signedFile.range2Length),
                0x7FFFFFFFu, [&](std::uint64_t length) {
                    Verify(signedFile, static_cast<LONG>(length), static_cast<LONG>(chunk));
                });
    }
    const double extreme = BestSeconds(1, [&] { Verify(signedSmall, 0x7FFFFFFF, 1); });
    std::fprintf(report, "VerifySignMessage_ALL chunk 1, range2Length 0x7FFFFFFF over a 1 MiB file: %.2f s,"
                         " %.1f ns per step\n",
                 extreme, extreme / (0x7FFFFFFF + static_cast<double>(signedSmall.range1Length)) * 1e9);
    std::remove(signedFile.path.c_str());
    std::remove(signedSmall.path.c_str());
    return g_failures ? 1 : 0;
}
