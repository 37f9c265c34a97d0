// Signing a 4 KiB file with a key on a SoftHSM2 token against the same key as
// a PKCS#12 file (the named peer): the median time of a signature with each,
// and their ratio; on the token both with the PIN checked on every call
// (SignMessage_SHA1_ALL) and on a session already logged in
// (SignMessage_SHA1_D). The token is made for the run in a folder of its own.
//
//   korvane_bench_token_sign [rounds, default 201] [folder, default /tmp]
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

#include "korvane.h"

namespace {

constexpr char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";

// The parentheses make the redirection cover a whole chain of commands, not just its last one.
// Failure throws instead of exiting, so that main still reaches the removal of the folder.
void Shell(const std::string &command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::vector<BYTE> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The key and its certificate as PEM, PKCS#12 and on a fresh token.
void MakeIdentityAndToken(const std::filesystem::path &folder) {
    const std::string f = folder.string();
    // The temporary stream closes with this statement, so the configuration is complete before any
    // SoftHSM command reads it.
    std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << f
                                            << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
    std::filesystem::create_directories(folder / "tokens");
    // Both variables are set in this process, so the commands started below inherit them and
    // library calls made here see them too. They must be in place before main makes its first
    // library call.
    setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
    setenv("KORVANE_PKCS11_MODULE", kModule, 1);
    // The same key is written in several forms: PKCS#8 for softhsm2-util, PKCS#12 for the software
    // signer, and the certificate as DER for pkcs11-tool.
    Shell("cd '" + f + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
          "-subj '/CN=Korvane bench token signer' -days 2 && openssl x509 -in cert.pem -outform DER -out cert.der && "
          "openssl pkcs8 -topk8 -nocrypt -in key.pem -out key8.pem && "
          "openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:bench -out signer.p12");
    // --free takes an unused slot, so the later commands find the token by its label and not by a
    // slot number.
    Shell("softhsm2-util --init-token --free --label korvane-bench --pin 1234 --so-pin 5678");
    Shell("softhsm2-util --import '" + f + "/key8.pem' --token korvane-bench --label signer --id 01 --pin 1234");
    // The certificate gets the same id, 01, as the imported key; a shared id is how PKCS#11 users
    // match a certificate to its private key.
    Shell(std::string("pkcs11-tool --module ") + kModule + " --token-label korvane-bench --login --pin 1234 "
          "--write-object '" + f + "/cert.der' --type cert --id 01 --label signer");
}

// SignMessage_SHA1_ALL hands the PIN over; SignMessage_SHA1_D signs with the
// login an earlier call left on the shared context.
double MedianSeconds(int rounds, const std::string &path, PCCERT_CONTEXT cert, bool withPin) {
    std::vector<double> times;
    std::vector<BYTE> out(16384);
    for (int i = 0; i < rounds; ++i) {
        // Reset in every round because the call receives its address and may replace the capacity
        // with the signature's length.
        DWORD length = static_cast<DWORD>(out.size());
        const auto start = std::chrono::steady_clock::now();
        const ResultCode rc =
            withPin ? SignMessage_SHA1_ALL(path.c_str(), cert, out.data(), &length, 4096, "1234")
                    : SignMessage_SHA1_D(path.c_str(), 0, cert, out.data(), &length, 4096, nullptr);
        // The time is taken before the result is checked, so the check is not measured. A failed
        // call throws, and no median is formed from a partial set.
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (rc != 0) throw std::runtime_error("signing failed: " + std::to_string(rc));
    }
    // Only the middle element needs its sorted place. With 201 rounds that is index 100, with 100
    // times on either side; an even count gives the upper of the two middle times. At least one
    // round is required.
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char **argv) {
    // Text that is not a number becomes 0 in atoi and is raised to 1, which keeps the median
    // defined.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 201;
    // The process id keeps simultaneous runs apart and gives the final remove_all a folder that
    // belongs to this run alone.
    const std::filesystem::path folder =
        std::filesystem::path(argc > 2 ? argv[2] : "/tmp") / ("korvane-bench-token-" + std::to_string(getpid()));
    int exitCode = 0;
    try {
        if (access(kModule, R_OK) != 0) throw std::runtime_error(std::string(kModule) + " is not installed");
        std::filesystem::create_directories(folder);
        MakeIdentityAndToken(folder);
        const std::string content = (folder / "content").string();
        // The content is exactly one chunk of the 4096 bytes passed to the signing calls.
        std::ofstream(content, std::ios::binary) << std::string(4096, 'k');

        std::vector<BYTE> pfx = ReadAll((folder / "signer.p12").string());
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
        HCERTSTORE softwareStore = PFXImportCertStore(&blob, u"bench", PKCS12_NO_PERSIST_KEY);
        PCCERT_CONTEXT software = softwareStore ? CertEnumCertificatesInStore(softwareStore, nullptr) : nullptr;
        // Opened only after MakeIdentityAndToken has put the certificate on the token and set the
        // module variable.
        HCERTSTORE tokenStore = CertOpenSystemStoreA(0, "MY");
        PCCERT_CONTEXT token = tokenStore ? CertEnumCertificatesInStore(tokenStore, nullptr) : nullptr;
        if (!software || !token) throw std::runtime_error("no signer certificate");

        const double softwareSeconds = MedianSeconds(rounds, content, software, true);
        const double tokenSeconds = MedianSeconds(rounds, content, token, true);
        // Must follow the PIN run on the same context, since this one supplies no PIN and relies
        // on the login left behind.
        const double loggedInSeconds = MedianSeconds(rounds, content, token, false);
        std::printf("4 KiB file, RSA-2048, median of %d calls\n", rounds);
        std::printf("%-52s %8.3f ms\n", "SignMessage_SHA1_ALL, PKCS#12 key (software)", softwareSeconds * 1e3);
        // Seconds become milliseconds here. A ratio above 1 means the token is slower: 3 ms
        // against 1.5 ms prints 2.00.
        std::printf("%-52s %8.3f ms  ratio %.2f of the software key\n", "SignMessage_SHA1_ALL, token key, PIN login",
                    tokenSeconds * 1e3, tokenSeconds / softwareSeconds);
        std::printf("%-52s %8.3f ms  ratio %.2f of the software key\n", "SignMessage_SHA1_D, token key, logged in",
                    loggedInSeconds * 1e3, loggedInSeconds / softwareSeconds);
        CertFreeCertificateContext(token);
        CertFreeCertificateContext(software);
        CertCloseStore(tokenStore, 0);
        CertCloseStore(softwareStore, 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane_bench_token_sign: %s\n", e.what());
        exitCode = 1;
    }
    // Stands after the catch block so that the keys and the token are deleted after a failed run
    // as well.
    std::filesystem::remove_all(folder);
    return exitCode;
}
