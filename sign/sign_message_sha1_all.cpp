// SignMessage_SHA1_ALL: a detached signature over the whole file, after the
// caller's PIN has been handed to the key's provider.
#include "call_guard.h"
#include "chunk_plan.h"
#include "detached_signing.h"

namespace korvane {
namespace {

// Ceiling plan: every read asks for a full chunk; the last planned one, which
// receives the remainder, carries the final flag. Empty content is finished
// by one update of nothing, whose failure is that of any update.
ResultCode FeedCeilingPlan(CFile &file, HCRYPTMSG message, ArrayBuffer &chunk, DWORD chunkSize, DWORD length) {
    const ChunkPlan plan = MakeChunkPlan(length, chunkSize);
    const DWORD chunks = plan.fullChunks + (plan.remainder ? 1 : 0);
    if (chunks == 0) return FinishEmptyContent(message, chunk) ? KORVANE_OK : KORVANE_SIGN_UPDATE_FAILED;
    for (DWORD i = 0; i < chunks; ++i)
        if (!FeedChunk(file, message, chunk, chunkSize, i == chunks - 1)) return KORVANE_SIGN_UPDATE_FAILED;
    return KORVANE_OK;
}

}  // namespace
}  // namespace korvane

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL SignMessage_SHA1_ALL(const char *path, PCCERT_CONTEXT signerCert,
                                                                    BYTE *sigOut, DWORD *sigLenInOut,
                                                                    DWORD chunkSize, const char *signaturePin) {
    // No errorText: a platform exception is reported by its code alone.
    return RunGuarded(nullptr, [&]() -> ResultCode {
        return SignFileDetached({path, 0, signerCert, sigOut, sigLenInOut, chunkSize, signaturePin},
                                FeedCeilingPlan);
    });
}
