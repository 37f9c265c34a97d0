// The steps the two signing exports share: key, records, certificate array,
// message, file, the caller's chunk plan, and the output query.
#pragma once

#include <optional>

#include "platform_api.h"

namespace korvane {

struct SigningRequest {
    const char *path;
    DWORD length;  // leading bytes to sign; 0: the whole file
    PCCERT_CONTEXT signerCert;
    BYTE *sigOut;
    DWORD *sigLenInOut;
    DWORD chunkSize;
    std::optional<const char *> signaturePin;  // handed to the key's provider when given
};

// Reads the planned chunks of the first `length` bytes into the buffer and
// updates the message with each; 0 or the failing step's code.
using FeedContent = ResultCode (*)(CFile &file, HCRYPTMSG message, ArrayBuffer &chunk, DWORD chunkSize,
                                   DWORD length);

// Signs the request's content into a detached message and queries the
// output; runs inside the caller's guard.
ResultCode SignFileDetached(const SigningRequest &request, FeedContent feed);

// One planned chunk: a read of up to `ask` bytes and an update with what came.
bool FeedChunk(CFile &file, HCRYPTMSG message, ArrayBuffer &chunk, DWORD ask, bool final);

// The plan of empty content (length 0): no read, one update of nothing with
// the final flag, so that the message is signed; without it the platform
// hands out a message with no signature value.
bool FinishEmptyContent(HCRYPTMSG message, ArrayBuffer &chunk);

}  // namespace korvane
