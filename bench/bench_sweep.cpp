// Throughput against chunk size, 64 bytes to 1 MiB, of the three streaming
// exports over a 256 MiB page-cached file, and of the peers measured in the
// same run (the SHA-1 limit, openssl dgst, openssl cms -sign and -verify on
// the same file), which have no chunk size and so are the same in every row.
// Prints a table for plot.sh: one row per chunk size, MiB/s in each column.
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "korvane.h"

namespace {

using namespace korvane::bench;

// Counts calls from every round and chunk size; main turns a nonzero count into exit code 1.
int g_failures = 0;

void Digest(const std::string &path, DWORD length, DWORD chunk) {
    BYTE digest[20];
    DWORD digestLength = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    g_failures += CalcHash_SHA1_D(path.c_str(), length, digest, &digestLength, chunk, errorText) != 0;
}

void Sign(const std::string &path, const BenchIdentity &identity, DWORD chunk) {
    BYTE signature[8192];
    // Passes the buffer's capacity in, and is set afresh for each call so that no earlier result
    // length is taken for the capacity.
    DWORD signatureLength = sizeof signature;
    g_failures += SignMessage_SHA1_ALL(path.c_str(), identity.context, signature, &signatureLength, chunk, "") != 0;
}

void Verify(const SignedLayout &file, LONG chunk) {
    // Starts as null so that the check below can tell whether a context was handed back. Freeing
    // it here keeps contexts from piling up over the rounds.
    PCCERT_CONTEXT signer = nullptr;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    g_failures += VerifySignMessage_ALL(file.path.c_str(), 0, file.range1Length, file.range2Start,
                                        file.range2Length, chunk, &signer, errorText) != 0;
    if (signer) CertFreeCertificateContext(signer);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = Folder(argc, argv);
    const std::uint64_t size = 256ull << 20;
    const double mib = static_cast<double>(size >> 20);
    const std::string file = LargeFile(folder, size);
    // Has to come before the first digest call, whose line feeds would otherwise land in the
    // table.
    std::FILE *report = TakeReportStream();
    BenchIdentity identity(folder);
    const SignedLayout signedFile = SignedCopy(identity, file, size, folder + "/sweep-signed.bin");
    const std::string signature = folder + "/sweep-signature.der";
    const int rounds = 2;

    // Rates are the file's MiB divided by the best seconds: 256 MiB in 0.5 s gives 512 MiB/s.
    const double limit = mib / BestSeconds(rounds, [&] { Sha1LimitSeconds(size); });
    const double dgst = mib / BestCommandSeconds(rounds, "openssl dgst -sha1 '" + file + "' > /dev/null");
    // This command leaves the signature file that the verify command below reads, so the two must
    // stay in this order.
    const double cmsSign = mib / BestCommandSeconds(rounds, "openssl cms -sign -md sha1 -noattr -binary -outform DER -in '" +
                                                                file + "' -signer '" + identity.cert + "' -inkey '" +
                                                                identity.key + "' -out '" + signature + "'");
    // The signature is detached, so the data is supplied through -content. -noverify skips only
    // the check of the signer's certificate, which is self-signed here; the signature itself is
    // still checked.
    const double cmsVerify = mib / BestCommandSeconds(rounds, "openssl cms -verify -binary -inform DER -noverify -in '" +
                                                                  signature + "' -content '" + file +
                                                                  "' -out /dev/null 2>/dev/null");
    std::fprintf(report, "# MiB/s over a %.0f MiB page-cached file, best of %d\n", mib, rounds);
    std::fprintf(report, "# chunk\tCalcHash_SHA1_D\tSignMessage_SHA1_ALL\tVerifySignMessage_ALL\t"
                         "SHA-1_limit\topenssl_dgst\topenssl_cms_sign\topenssl_cms_verify\n");
    // Doubling from 64 to 1048576 gives 15 rows.
    for (DWORD chunk = 64; chunk <= (1u << 20); chunk *= 2) {
        const double digest = mib / BestSeconds(rounds, [&] { Digest(file, static_cast<DWORD>(size), chunk); });
        const double sign = mib / BestSeconds(rounds, [&] { Sign(file, identity, chunk); });
        // The two signed ranges add up to the size of the plain file, so the same MiB figure
        // applies here.
        const double verify = mib / BestSeconds(rounds, [&] { Verify(signedFile, static_cast<LONG>(chunk)); });
        std::fprintf(report, "%u\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", chunk, digest, sign, verify, limit,
                     dgst, cmsSign, cmsVerify);
    }
    // Only the files derived in this run are deleted; the large input stays for LargeFile to
    // reuse.
    std::remove(signedFile.path.c_str());
    std::remove(signature.c_str());
    if (g_failures) std::fprintf(stderr, "%d call(s) did not return 0\n", g_failures);
    return g_failures ? 1 : 0;
}
