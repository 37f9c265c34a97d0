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

bool LogInCachedKey(PCCERT_CONTEXT cert, const std::string &pin) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &key, &keySpec, &callerFree)) {
        std::fprintf(stderr, "korvane: the certificate's key cannot be reached (0x%08X)\n", GetLastError());
        return false;
    }
    const BOOL loggedIn = CryptSetProvParam(key, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE *>(pin.c_str()), 0);
    const DWORD reason = GetLastError();
    if (callerFree) CryptReleaseContext(key, 0);
    if (!loggedIn) {
        std::fprintf(stderr, "korvane: the token refused the PIN (0x%08X)\n", reason);
        return false;
    }
    return true;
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
        if (!ranges) return NoRangesStatus(options.ranges);
    }
    std::optional<SignerIdentity> identity = SignerIdentity::Load(options.identity, common.programPath);
    if (!identity) return kExitFailed;
    std::optional<Secret> pin;
    if (options.identity.token) {
        pin = ReadSecret(options.identity.pinFile, "KORVANE_PIN", "Token PIN: ");
        if (!pin) {
            std::fprintf(stderr, "korvane: no PIN for the token (use --pin-file, KORVANE_PIN or a terminal)\n");
            return kExitFailed;
        }
        // SignMessage_SHA1_D takes no PIN: log in through the key handle the
        // certificate context caches, which the export then shares.
        if (options.length && !LogInCachedKey(identity->cert(), pin->text())) return kExitFailed;
    }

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

    LegacyReport report(common.json);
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
