// The answer for a file a command cannot use: see input_file.h.
#include "input_file.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "os.h"

namespace korvane::cli {
namespace {

// The waits between tries on a file another program holds: a second in all.
constexpr int kWaitsMs[] = {20, 40, 80, 160, 300, 400};

// Shared by a probe that still finds the file held and by an export that failed to open a file now
// readable again.
[[noreturn]] void FailInUse(const std::string &name) {
    throw Failure(FailureKind::kInUse, name, "in use by another program, still after a second of waiting",
                  "wait until the other program is done with it, then try again");
}

// Gives the size for a readable file and throws for every other state. FailInUse does not return,
// so its case cannot fall into the next; kOther leaves the switch for the last throw, which
// carries the probe's own reason.
std::uint64_t Explain(const os::FileProbe &probe, const std::string &name) {
    switch (probe.state) {
        case os::FileState::kReadable: return probe.size;
        case os::FileState::kNotFound:
            throw Failure(FailureKind::kNotFound, name, "no such file", "check the name and the folder");
        case os::FileState::kInUse: FailInUse(name);
        case os::FileState::kNotRegular:
            throw Failure(FailureKind::kUnreadable, name, "not a regular file", "name a file, not a folder or a pipe");
        case os::FileState::kDenied:
            throw Failure(FailureKind::kUnreadable, name, "permission denied", "check the file's permissions");
        case os::FileState::kOther: break;
    }
    throw Failure(FailureKind::kUnreadable, name, "cannot be read: " + probe.reason);
}

}  // namespace

// Probes up to seven times: once at the start and once after each of the six waits, which add up
// to 20 + 40 + 80 + 160 + 300 + 400 = 1000 ms. Any state but kInUse ends the waiting at once.
std::uint64_t RequireReadable(const std::string &path, const std::string &label) {
    os::FileProbe probe = os::ProbeFile(path);
    for (const int wait : kWaitsMs) {
        if (probe.state != os::FileState::kInUse) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        probe = os::ProbeFile(path);
    }
    return Explain(probe, label.empty() ? path : label);
}

// Makes up to seven calls on the same waits as RequireReadable. The call must be repeatable, as it
// runs again from the start.
ResultCode RetryWhileInUse(const char *exportName, const std::string &path, const std::function<ResultCode()> &call) {
    ResultCode rc = call();
    for (const int wait : kWaitsMs) {
        // Success and every failure other than a failed open return here, without a wait.
        if (!IsOpenFailure(exportName, rc)) return rc;
        // Only a file that is there and held, or held until just now.
        const os::FileState state = os::ProbeFile(path).state;
        // A readable file is worth another call, as the holder may have let go between the call
        // and the probe. A missing or denied one is not, so its result goes back at once.
        if (state != os::FileState::kInUse && state != os::FileState::kReadable) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        rc = call();
    }
    return rc;
}

// Each export has its own code for a failed open. The prefixes compare 17 and 11 characters, so
// VerifySignMessage_ALL matches the first, and not SignMessage, which must stand at the start.
// Other names give false.
bool IsOpenFailure(const char *exportName, ResultCode rc) {
    if (std::strncmp(exportName, "VerifySignMessage", 17) == 0) return rc == 1;
    if (std::strcmp(exportName, "CalcHash_SHA1_D") == 0) return rc == 3;
    if (std::strncmp(exportName, "SignMessage", 11) == 0) return rc == 4;
    return false;
}

void FailFromResult(const char *exportName, ResultCode rc, const char *errorText, const std::string &path,
                    FailureKind kind, const std::string &hint, const std::string &label) {
    const std::string &name = label.empty() ? path : label;
    // Comes first because the small codes mean a failed open for some exports only; the general
    // throw at the end would give the caller's kind instead of the file's real state.
    if (IsOpenFailure(exportName, rc)) {
        Explain(os::ProbeFile(path), name);  // throws the reason when there is one
        // Readable again: the open failed on another holder's lock, since
        // released (the call was tried again while it was held).
        FailInUse(name);
    }
    if (rc == KORVANE_NOT_VERIFIED)
        throw Failure(FailureKind::kNotVerified, name, "the signature does not verify",
                      "the content changed after signing, or the signature is not of this content");
    if (rc == KORVANE_PLATFORM_EXCEPTION) {
        // A null or empty error text becomes "no text", so that the message does not end after the
        // colon.
        const std::string text = errorText && *errorText ? errorText : "no text";
        throw Failure(FailureKind::kPlatform, name, "the platform raised an exception: " + text, hint);
    }
    throw Failure(kind, name, ResultMeaning(exportName, rc) + " (result " + std::to_string(rc) + ")", hint);
}

bool LooksLikePdf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was read: a short file keeps no padding, and one that does not open leaves an
    // empty text, in which nothing is found.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

}  // namespace korvane::cli
