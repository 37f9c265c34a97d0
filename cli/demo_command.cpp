#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands.h"
#include "report.h"

namespace korvane::cli {
namespace {

constexpr std::size_t kWindowDigits = 4096;

struct Sample {
    std::string path;
    Ranges ranges;
};

Sample MakeSample(const std::string &folder) {
    const std::string head = "Korvane demo document.\nThis first range is signed.\n";
    const std::string tail = "\nThis second range is signed as well.\n";
    Sample sample{folder + "/sample.txt", {}};
    std::ofstream out(sample.path, std::ios::binary);
    out << head << '<' << std::string(kWindowDigits, '0') << '>' << tail;
    sample.ranges.range1Start = 0;
    sample.ranges.range1Length = static_cast<std::int32_t>(head.size());
    sample.ranges.range2Start = static_cast<std::int32_t>(head.size() + kWindowDigits + 2);
    sample.ranges.range2Length = static_cast<std::int32_t>(tail.size());
    return sample;
}

// The test identity's certificate, written into the folder so that the
// verification can trust it explicitly; empty when it cannot be had.
std::string WriteTestIdentityCertificate(const std::string &folder, const std::string &programPath) {
    std::optional<SignerIdentity> identity = SignerIdentity::Load(IdentityChoice{}, programPath);
    if (!identity || !identity->cert()) return {};
    const std::string path = folder + "/test-identity.cer";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(identity->cert()->pbCertEncoded),
              static_cast<std::streamsize>(identity->cert()->cbCertEncoded));
    return out ? path : std::string();
}

std::string RangeText(const Ranges &r) {
    return std::to_string(r.range1Start) + "," + std::to_string(r.range1Length) + "," +
           std::to_string(r.range2Start) + "," + std::to_string(r.range2Length);
}

}  // namespace

int RunDemo(const CommonOptions &common) {
    char folderName[] = "/tmp/korvane-demo-XXXXXX";
    if (!::mkdtemp(folderName)) {
        std::fprintf(stderr, "korvane: cannot make a temporary folder\n");
        return kExitFailed;
    }
    const std::string folder = folderName;
    const Sample sample = MakeSample(folder);
    std::printf("1. Made %s with a signature window of %zu hex digits, ranges %s\n", sample.path.c_str(),
                kWindowDigits, RangeText(sample.ranges).c_str());
    std::fflush(stdout);

    CommonOptions quiet = common;
    quiet.json = false;
    SignOptions sign;
    sign.file = sample.path;
    sign.embed = true;
    sign.ranges.ranges = RangeText(sample.ranges);
    std::printf("2. Signing both ranges with the test identity and embedding the signature:\n");
    std::fflush(stdout);
    int status = RunSign(quiet, sign);
    if (status != kExitOk) return status;

    VerifyOptions verify;
    verify.file = sample.path;
    verify.ranges.ranges = RangeText(sample.ranges);
    const std::string trusted = WriteTestIdentityCertificate(folder, common.programPath);
    if (!trusted.empty()) verify.trust.files.push_back(trusted);
    std::printf("3. Verifying the signed file, trusting the test identity's certificate explicitly (--trust %s):\n",
                trusted.c_str());
    std::fflush(stdout);
    status = RunVerify(quiet, verify);
    bool asExpected = status == kExitOk;

    {
        std::fstream file(sample.path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(10);
        file.put('X');
    }
    std::printf("4. Changed byte 10 of the first range; verifying again:\n");
    std::fflush(stdout);
    status = RunVerify(quiet, verify);
    asExpected = asExpected && status == kExitNotVerified;

    std::filesystem::remove_all(folder);
    std::printf("%s\n", asExpected ? "Demo done: the signature verified, and no longer verified once the file changed."
                                   : "Demo FAILED: the results were not the expected ones.");
    return asExpected ? kExitOk : kExitFailed;
}

}  // namespace korvane::cli
