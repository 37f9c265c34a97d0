// RFC 3161 timestamps: asking authorities for a token over some data (a
// signature value, or a document's signed bytes through their digest), and
// checking a token: its imprint, the authority's signature, and the
// authority's certificate (the timeStamping purpose, a chain to an anchor,
// validity at the token's own time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http_client.h"

struct evp_md_ctx_st;

namespace korvane::longterm {

// A SHA-256 digest of bytes given in parts: what a document timestamp's
// imprint is made of while the document is written.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void Update(const void *data, std::size_t size);
    Bytes Finish();

private:
    evp_md_ctx_st *context_ = nullptr;
};

struct TimestampRequest {
    std::vector<std::string> urls;  // tried in order until one answers with a good token
    std::vector<Bytes> anchors;     // the authorities' roots (DER) besides the system's
    std::string anchorsNamed = "a root given as a file";  // how a refusal names them
    HttpLimits limits;
};

// A token (an encoded ContentInfo) whose SHA-256 imprint is over `data`,
// checked: the answer's status, imprint and nonce, and the authority's
// certificate. A LongTermError names each address and why it failed.
Bytes RequestTimestamp(const Bytes &data, const TimestampRequest &request);

// The same over a SHA-256 digest already made.
Bytes RequestTimestampOfDigest(const Bytes &sha256, const TimestampRequest &request);

struct TimestampVerdict {
    bool valid = false;
    std::int64_t time = 0;  // the token's time, seconds since 1970 UTC (when it could be read)
    std::string authority;  // the authority's certificate subject, when found
    std::string detail;     // what passed, or why not
    std::vector<Bytes> certificates;  // the token's certificates, for validation data
    Bytes authorityCertificate;       // the one that signed it, when found
    bool imprintMatches = false;      // the token's imprint is of the data (whatever its trust)
    bool signatureVerifies = false;   // the token's own signature is intact (whatever its trust)
    bool checked = true;              // false where this build checks no timestamps
    // Set when the authority's revocation made it invalid: "revoked", or
    // "unknown" when revocation is required and none speaks for it.
    std::string authorityRevocation;
};

// Whether this build asks authorities for timestamps (the Windows build,
// without an HTTP client or OpenSSL, does not).
bool TimestampsAvailable();

// Checks `token` against `data` (its imprint is over it): the signature of
// the authority, a chain to one of `anchors` or the system's roots at the
// token's time, the timeStamping purpose. `anchorsNamed` is how a refusal
// names the anchors.
TimestampVerdict CheckTimestamp(const Bytes &token, const Bytes &data, const std::vector<Bytes> &anchors,
                                const std::string &anchorsNamed = "a root given as a file");

// The same with the imprint given as a SHA-256 digest of the covered bytes.
TimestampVerdict CheckTimestampOfDigest(const Bytes &token, const Bytes &sha256, const std::vector<Bytes> &anchors,
                                        const std::string &anchorsNamed = "a root given as a file");

// The certificates an encoded signed message (or a token) carries; empty
// when it does not decode.
std::vector<Bytes> CertificatesOf(const Bytes &message);

}  // namespace korvane::longterm
