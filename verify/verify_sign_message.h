// The road the three VerifySignMessage exports share: open the file, correct
// the window bounds, decode the signature, open the decoding message, feed
// the content (the one step in which they differ), verify.
#pragma once

#include "chunk_plan.h"
#include "handles.h"
#include "open_signature_message.h"
#include "signature_window.h"
#include "verify_detached_message.h"

namespace korvane {

// Feeds the signed content into the message and closes the file, in the
// export's own order; 0, or its failing step's code with the file and the
// message closed.
using ContentFeeder = ResultCode (*)(const void *context, CFile &file, MessageHandle &message,
                                     const ByteRange &range);
// Called with the corrected bounds, before the window is read.
using BoundsObserver = void (*)(const void *context, const ByteRange &range);

struct VerificationRoad {
    const void *context;  // handed to both
    BoundsObserver located;  // may be null
    ContentFeeder feed;
};

// Runs inside the caller's guard; 0, 123 or the failing step's code.
ResultCode VerifyEmbeddedSignature(const char *path, ByteRange range, PCCERT_CONTEXT *signerOut,
                                   const VerificationRoad &road);

// Feeds one range by its plan, each piece read into the chunk buffer first;
// the last piece carries the final flag when `finalOnLast`. On a failed
// update the file, the message and the chunk buffer are released, in that
// order, and the step's code is returned.
ResultCode FeedRange(CFile &file, MessageHandle &message, ArrayBuffer &chunk, DWORD chunkSize,
                     const ChunkPlan &plan, bool finalOnLast, ResultCode chunkFailed,
                     ResultCode remainderFailed);

// Refuses a plan the call cannot make: the message is released first, then a
// platform exception with the text unwinds the call into 404.
[[noreturn]] void RefusePlan(MessageHandle &message, const char *text);

}  // namespace korvane
