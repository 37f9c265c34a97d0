// SignMessage_SHA1_D: a detached signature over the file's first `length`
// bytes, or the whole file when `length` is 0.
#include "call_guard.h"
#include "chunk_plan.h"
#include "detached_signing.h"

namespace korvane {
namespace {

// Full chunks, then the remainder on its own; no read goes past `length`.
// Empty content is finished by one update of nothing, which stands where the
// last, shorter piece would and fails with its code.
ResultCode FeedChunksAndRemainder(CFile &file, HCRYPTMSG message, ArrayBuffer &chunk, DWORD chunkSize,
                                  DWORD length) {
    const ChunkPlan plan = MakeChunkPlan(length, chunkSize);
    if (plan.fullChunks == 0 && plan.remainder == 0)
        return FinishEmptyContent(message, chunk) ? KORVANE_OK : KORVANE_SIGN_REMAINDER_FAILED;
    for (DWORD i = 0; i < plan.fullChunks; ++i)
        if (!FeedChunk(file, message, chunk, chunkSize, i == plan.fullChunks - 1 && plan.remainder == 0))
            return KORVANE_SIGN_UPDATE_FAILED;
    if (plan.remainder && !FeedChunk(file, message, chunk, plan.remainder, true)) return KORVANE_SIGN_REMAINDER_FAILED;
    return KORVANE_OK;
}

}  // namespace
}  // namespace korvane

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL SignMessage_SHA1_D(const char *path, DWORD length,
                                                                  PCCERT_CONTEXT signerCert, BYTE *sigOut,
                                                                  DWORD *sigLenInOut, DWORD chunkSize,
                                                                  char *errorText) {
    return RunGuarded(errorText, [&]() -> ResultCode {
        return SignFileDetached({path, length, signerCert, sigOut, sigLenInOut, chunkSize, std::nullopt},
                                FeedChunksAndRemainder);
    });
}
