#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "commands.h"
#include "report.h"
#include "secrets.h"
#include "signed_file.h"

namespace korvane::cli {
namespace {

// Signs the file (or its first `length` bytes) twice over the platform's
// length convention: once for the size, once into a buffer of that size.
ResultCode SignFile(const std::string &file, std::optional<std::uint32_t> length, PCCERT_CONTEXT cert,
                    const char *pin, std::uint32_t chunk, std::vector<unsigned char> *signature,
                    char *errorText, const char **exportName) {
    *exportName = length ? "SignMessage_SHA1_D" : "SignMessage_SHA1_ALL";
    auto sign = [&](BYTE *out, DWORD *size) {
        return length ? SignMessage_SHA1_D(file.c_str(), *length, cert, out, size, chunk, errorText)
                      : SignMessage_SHA1_ALL(file.c_str(), cert, out, size, chunk, pin);
    };
    DWORD size = 0;
    ResultCode rc = sign(nullptr, &size);
    if (rc != KORVANE_OK) return rc;
    signature->assign(size, 0);
    DWORD capacity = size;
    rc = sign(signature->data(), &capacity);
    if (rc == KORVANE_OK) signature->resize(capacity <= size ? capacity : 0);
    return rc;
}

bool WriteOutput(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace

int RunSign(const CommonOptions &common, const SignOptions &options) {
    std::optional<Ranges> ranges;
    if (options.embed) {
        ranges = ResolveRanges(options.ranges, options.file);
        if (!ranges) return kExitUsage;
    }
    std::optional<SignerIdentity> identity = SignerIdentity::Load(options.identity, common.programPath);
    if (!identity) return kExitFailed;
    std::optional<Secret> pin;
    if (options.identity.token) pin = ReadSecret(options.identity.pinFile, "KORVANE_PIN", "Token PIN: ");

    std::string signedPath = options.file;
    std::string error;
    if (ranges) {
        signedPath = CopyRangesToTemporary(options.file, *ranges, &error);
        if (signedPath.empty()) {
            std::fprintf(stderr, "korvane: %s\n", error.c_str());
            return kExitFailed;
        }
    }
    std::vector<unsigned char> signature;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    const char *exportName = "";
    const ResultCode rc = WithQuietStdout([&] {
        return SignFile(signedPath, ranges ? std::nullopt : options.length, identity->cert(),
                        pin ? pin->text().c_str() : nullptr, common.chunk, &signature, errorText, &exportName);
    });
    if (pin) pin->Wipe();
    if (ranges) ::unlink(signedPath.c_str());

    Report report(common.json);
    report.AddResult(exportName, rc, errorText);
    if (rc != KORVANE_OK) {
        if (common.json) report.Print();
        ReportFailure(exportName, rc, errorText);
        return ExitFor(rc);
    }
    if (ranges) {
        if (!EmbedSignature(options.file, *ranges, signature, &error)) {
            std::fprintf(stderr, "korvane: %s; %s is unchanged\n", error.c_str(), options.file.c_str());
            return kExitFailed;
        }
        report.Add("embedded", options.file);
    } else {
        const std::string output = options.output.empty() ? options.file + ".p7s" : options.output;
        const std::string data = options.hex ? UpperHex(signature) + "\n"
                                             : std::string(signature.begin(), signature.end());
        if (!WriteOutput(output, data)) {
            std::fprintf(stderr, "korvane: cannot write %s\n", output.c_str());
            return kExitFailed;
        }
        report.Add("output", output);
    }
    report.AddNumber("signature_bytes", static_cast<long long>(signature.size()));
    if (identity->isTestIdentity()) report.AddBool("test_identity", true);
    report.Print();
    return kExitOk;
}

}  // namespace korvane::cli
