// A run's time on the network and the answers already fetched in it: see revocation.h.
#include "revocation.h"

#include <algorithm>

namespace korvane::longterm {

// The time starts to run at construction, and time spent off the network counts as well.
// steady_clock keeps the deadline in place when the system's clock is set.
NetworkRun::NetworkRun(long totalSeconds)
    : totalSeconds_(totalSeconds), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(totalSeconds)) {}

long NetworkRun::Allowance(long each) const {
    // The cast drops fractions: with 7.6 s left and `each` 20 the result is 7, with 45 s left it
    // is 20, and with 0.9 s left it is 0, which means the time is spent.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return std::min<long>(each, static_cast<long>(left.count()));
}

// The result is a copy, usable after the lock is gone. The lock is not held between Find and Keep,
// so two threads may both miss and fetch the same data.
std::optional<NetworkRun::Fetched> NetworkRun::Find(const Bytes &certificate) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = fetched_.find(std::string(certificate.begin(), certificate.end()));
    if (found == fetched_.end()) return std::nullopt;
    return found->second;
}

void NetworkRun::Keep(const Bytes &certificate, Fetched fetched) {
    const std::lock_guard<std::mutex> lock(mutex_);
    fetched_.emplace(std::string(certificate.begin(), certificate.end()), std::move(fetched));
}

std::optional<NetworkRun::Asked> NetworkRun::FindAnswer(const std::string &key) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = answers_.find(key);
    if (found == answers_.end()) return std::nullopt;
    return found->second;
}

void NetworkRun::KeepAnswer(const std::string &key, Asked asked) {
    const std::lock_guard<std::mutex> lock(mutex_);
    answers_.emplace(key, std::move(asked));
}

}  // namespace korvane::longterm
