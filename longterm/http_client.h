// HTTP for the time and revocation services (timestamp authorities, OCSP
// responders, CRL distribution points), through libcurl: a time limit, a
// size limit on the answer, and failures that say which address failed why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "longterm_error.h"

namespace korvane::longterm {

using Bytes = std::vector<std::uint8_t>;

struct HttpLimits {
    long timeoutSeconds = 20;
    std::size_t largestAnswer = 4u << 20;
};

// The body of a 200 answer to a POST of `body` as `contentType`; a
// LongTermError for no answer, another status, or an answer past the limit.
Bytes HttpPost(const std::string &url, const std::string &contentType, const Bytes &body, const HttpLimits &limits);

// The body of a 200 answer to a GET; failures as for HttpPost.
Bytes HttpGet(const std::string &url, const HttpLimits &limits);

}  // namespace korvane::longterm
