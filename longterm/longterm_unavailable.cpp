// The Windows build's stand-in: its tool has neither OpenSSL nor libcurl, so
// it asks no authority and reads no revocation data, and says so.
#include "revocation.h"
#include "timestamps.h"

namespace korvane::longterm {
namespace {

// noreturn lets the functions that give back Bytes end in this call without a return statement.
[[noreturn]] void Unavailable() {
    throw LongTermError("the Windows build of korvane asks no timestamp authority; sign on Linux to add a timestamp");
}

}  // namespace

bool TimestampsAvailable() { return false; }

Bytes RequestTimestamp(const Bytes &, const TimestampRequest &) { Unavailable(); }
Bytes RequestTimestampOfDigest(const Bytes &, const TimestampRequest &) { Unavailable(); }

// No argument is read. The verdict is marked as not checked and carries the reason as text, so a
// caller can go on and report it; only the requests for a new timestamp throw.
TimestampVerdict CheckTimestamp(const Bytes &, const Bytes &, const std::vector<Bytes> &, const std::string &) {
    TimestampVerdict verdict;
    verdict.checked = false;
    verdict.detail = "not checked: the Windows build of korvane does not check timestamps";
    return verdict;
}

TimestampVerdict CheckTimestampOfDigest(const Bytes &token, const Bytes &digest, const std::vector<Bytes> &anchors,
                                        const std::string &anchorsNamed) {
    // The digest goes in where the other function takes the data. That makes no difference here,
    // as neither is looked at, and both checks give the same wording.
    return CheckTimestamp(token, digest, anchors, anchorsNamed);
}

std::vector<Bytes> CertificatesOf(const Bytes &) { return {}; }

// Only the detail is set; the status stays at the default of RevocationAnswer.
RevocationAnswer CheckRevocation(const Bytes &, const std::vector<Bytes> &, std::int64_t, const RevocationSources &) {
    RevocationAnswer answer;
    answer.detail = "not checked: the Windows build of korvane reads no revocation data";
    return answer;
}

RevocationAnswer CheckChainRevocation(const Bytes &certificate, const std::vector<Bytes> &issuers, std::int64_t at,
                                      const RevocationSources &sources) {
    return CheckRevocation(certificate, issuers, at, sources);
}

std::string WhyNotCrl(const Bytes &) { return ""; }
std::string WhyNotOcspAnswer(const Bytes &) { return ""; }

// The failure is reported through `problems`, which must not be null, and the data comes back
// empty. The run is left untouched, so nothing is kept in it.
FetchedData FetchRevocationData(const Bytes &, const std::vector<Bytes> &, const HttpLimits &,
                                std::vector<std::string> *problems, NetworkRun *) {
    problems->push_back("the Windows build of korvane fetches no revocation data");
    return {};
}

}  // namespace korvane::longterm
