// VerifySignMessage_ALL over a 1 GiB page-cached signed file at chunk sizes
// 4096 and 512, against `openssl cms -verify` on the same content, with the
// peak resident memory of each; and this process's peak while verifying a
// 4 GiB sparse file. A ratio above 1 means the library is faster.
//
//   korvane_bench_verify [folder, default the build folder's bench-data]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "korvane.h"

namespace {

using namespace korvane::bench;

ResultCode Verify(const SignedLayout &file, LONG chunkSize) {
    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    const ResultCode rc = VerifySignMessage_ALL(file.path.c_str(), 0, file.range1Length, file.range2Start,
                                                file.range2Length, chunkSize, &signer, errorText);
    if (signer) CertFreeCertificateContext(signer);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = Folder(argc, argv);
    const std::uint64_t size = 1ull << 30;
    const std::string content = LargeFile(folder, size);
    const std::string key = folder + "/verify-key.pem", cert = folder + "/verify-cert.pem";
    const std::string signature = folder + "/verify-signature.der", sparse = folder + "/verify-sparse.bin";
    std::FILE *report = TakeReportStream();
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
          "' -subj '/CN=Korvane bench signer' -days 2 2>/dev/null");
    Shell("openssl cms -sign -binary -noattr -md sha1 -outform DER -signer '" + cert + "' -inkey '" + key +
          "' -in '" + content + "' -out '" + signature + "'");
    const SignedLayout signedFile = EmbedWindow(content, size / 2, size, signature, folder + "/verify-signed.bin");
    const int rounds = 3;

    // The sparse file first, so that this process's peak after it is its own.
    // 4 GiB of holes around a window just under 2 GiB: the first range and a
    // second range of 2^31 - 1 bytes.
    const std::uint64_t firstRange = 0x7FFF0000ull, secondRange = 0x7FFFFFFFull;
    Shell("truncate -s " + std::to_string(firstRange + secondRange) + " '" + sparse + ".content'");
    Shell("openssl cms -sign -binary -noattr -md sha1 -outform DER -signer '" + cert + "' -inkey '" + key +
          "' -in '" + sparse + ".content' -out '" + sparse + ".der'");
    const SignedLayout sparseFile =
        EmbedWindow(sparse + ".content", firstRange, firstRange + secondRange, sparse + ".der", sparse);
    std::remove((sparse + ".content").c_str());
    const long before = SelfPeakKiB();
    const ResultCode sparseResult = Verify(sparseFile, 4096);
    const long afterSparse = SelfPeakKiB();
    std::fprintf(report, "4 GiB sparse file, chunk 4096: result %d; peak RSS %ld KiB before, %ld KiB after\n",
                 sparseResult, before, afterSparse);
    std::remove(sparse.c_str());
    std::remove((sparse + ".der").c_str());

    long peerPeak = 0;
    const double peer = BestCommandSeconds(rounds,
                                           "openssl cms -verify -binary -inform DER -noverify -in '" + signature +
                                               "' -content '" + content + "' -out /dev/null 2>/dev/null",
                                           &peerPeak);
    std::fprintf(report, "peer: openssl cms -verify -binary -inform DER -content  %7.3f s  %7.1f MiB/s  peak RSS %ld KiB\n",
                 peer, 1024.0 / peer, peerPeak);
    const double limit = BestSeconds(rounds, [&] { Sha1LimitSeconds(size); });
    std::fprintf(report, "peer: SHA-1 limit (EVP over a 16 KiB buffer)            %7.3f s  %7.1f MiB/s\n", limit,
                 1024.0 / limit);
    int failures = sparseResult == 0 ? 0 : 1;
    double at4096 = 0;
    for (LONG chunk : {4096, 512}) {
        const double ours = BestSeconds(rounds, [&] { failures += Verify(signedFile, chunk) != 0; });
        if (chunk == 4096) at4096 = ours;
        std::fprintf(report,
                     "VerifySignMessage_ALL chunk %-5d %7.3f s  %7.1f MiB/s  %.2f of openssl  %.2f of the SHA-1 limit"
                     "  peak RSS %ld KiB\n",
                     chunk, ours, 1024.0 / ours, peer / ours, limit / ours, SelfPeakKiB());
        if (chunk == 512) std::fprintf(report, "chunk 512 against chunk 4096: %.2f (goal >= 0.95)\n", at4096 / ours);
    }
    std::remove(signedFile.path.c_str());
    if (failures) std::fprintf(report, "%d verification(s) did not return 0\n", failures);
    return failures ? 1 : 0;
}
