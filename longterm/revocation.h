// Whether a certificate was revoked before a given time, from CRLs and OCSP
// answers (embedded in a document, given as files, or fetched from the
// certificate's own CRL distribution points and OCSP responder), each
// checked against the certificate's issuer.
#pragma once

#include <cstdint>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"

namespace korvane::longterm {

// Where revocation data comes from; every source is asked.
class NetworkRun;

struct RevocationSources {
    std::vector<Bytes> embeddedCrls, embeddedOcsps;  // the document's validation data
    std::vector<Bytes> crls, ocsps;                  // given as files
    // How the answer names those given (a tool: by the option that gave them).
    std::string crlsNamed = "a CRL given as a file", ocspsNamed = "an OCSP answer given as a file";
    bool online = false;                             // the certificate's own addresses
    HttpLimits limits{10, 8u << 20};
    // The time checked is the present: a good answer must be current then.
    // Else it is a past time, and a good answer must have been issued after it.
    bool checkedAtNow = false;
    // The run's network time and what it fetched, shared by every file and
    // thread of the run; none: each request has its own limit only.
    std::shared_ptr<NetworkRun> network;
};

enum class RevocationStatus { kGood, kRevoked, kUnknown };

struct RevocationAnswer {
    RevocationStatus status = RevocationStatus::kUnknown;
    std::optional<std::int64_t> revokedAt;  // for kRevoked
    std::string reason;                     // for kRevoked: "keyCompromise", ... or "unspecified"
    std::string detail;                     // in words: which source said what, and which were not taken
    // For kGood: the earliest revocation after the time checked that an
    // accepted answer gives, and its reason.
    std::optional<std::int64_t> revokedLaterAt;
    std::string laterReason;
};

// The status of `certificate` (DER) at `at` (seconds since 1970 UTC), its
// issuer found among `issuers` (DER), from every source. An answer is taken
// only when its signer is the issuer (or, for OCSP, a responder it
// delegated to) and, when it says good, it is fresh for `at`; any taken
// answer that says revoked at or before `at` wins over every good one.
// Revoked after `at` is good at `at`, and the detail says when it was revoked.
RevocationAnswer CheckRevocation(const Bytes &certificate, const std::vector<Bytes> &issuers, std::int64_t at,
                                 const RevocationSources &sources);

// The same for `certificate` and each issuer above it found among
// `issuers`, up to a self-issued one (a root is trusted as itself): revoked
// when one is, unknown when one is, else good; the detail names each.
RevocationAnswer CheckChainRevocation(const Bytes &certificate, const std::vector<Bytes> &issuers, std::int64_t at,
                                      const RevocationSources &sources);

// Validation data for `certificate`: its issuer's current CRL from its
// distribution points and an OCSP answer from its responder, whichever can
// be had; an empty vector where none. Failures are listed in `*problems`.
// Each answer fetched is checked as the document's own would be (see
// WhyNotCrl, WhyNotOcspAnswer): one that is not is left out and listed.
struct FetchedData {
    std::vector<Bytes> crls, ocsps;
    bool namesNoAddress = false;  // the certificate names no OCSP responder and no CRL distribution point
};
// With a `network` run, each certificate's data is fetched once per run
// (its problems told again to each later caller), each address is asked
// once, and no request waits past the run's deadline.
FetchedData FetchRevocationData(const Bytes &certificate, const std::vector<Bytes> &issuers, const HttpLimits &limits,
                                std::vector<std::string> *problems, NetworkRun *network = nullptr);

// One run's time on the network, and what it fetched.
class NetworkRun {
public:
    explicit NetworkRun(long totalSeconds);
    long totalSeconds() const { return totalSeconds_; }
    // The seconds a request may wait now: at most `each`, and what is left
    // of the run's time (0 when it is spent).
    long Allowance(long each) const;

    struct Fetched {
        FetchedData data;
        std::vector<std::string> problems;
    };
    std::optional<Fetched> Find(const Bytes &certificate) const;
    void Keep(const Bytes &certificate, Fetched fetched);
    // An address's answer, or why it gave none, once asked.
    struct Asked {
        Bytes answer;
        std::string problem;
    };
    std::optional<Asked> FindAnswer(const std::string &key) const;
    void KeepAnswer(const std::string &key, Asked asked);

private:
    long totalSeconds_;
    std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::map<std::string, Fetched> fetched_;  // by the certificate's bytes
    std::map<std::string, Asked> answers_;
};

// Why `der` is no CRL, or no successful OCSP response, that a document's
// validation data can hold; empty when it is one.
std::string WhyNotCrl(const Bytes &der);
std::string WhyNotOcspAnswer(const Bytes &der);

}  // namespace korvane::longterm
