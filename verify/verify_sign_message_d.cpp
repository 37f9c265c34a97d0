// VerifySignMessage_D: the signature in the window, over the file's first
// contentLength bytes.
#include "call_guard.h"
#include "verify_sign_message.h"

namespace korvane {
namespace {

// Both sizes are unsigned, so there is no negative case to refuse, only a zero chunk size.
struct LeadingBytes {
    DWORD contentLength;
    DWORD chunkSize;
};

// Ignores the bounds, which in this export serve only to find the signature; the content is
// counted from the start of the file.
ResultCode FeedLeadingBytes(const void *context, CFile &file, MessageHandle &message, const ByteRange &) {
    const auto &call = *static_cast<const LeadingBytes *>(context);
    file.SeekToBegin();
    // Comes before the plan and the buffer, both of which are made from this size.
    if (call.chunkSize == 0) RefusePlan(message, "chunkSize must be at least 1.");
    const ChunkPlan plan = MakeChunkPlan(call.contentLength, call.chunkSize);
    ArrayBuffer chunk(call.chunkSize);
    // This one range is the whole content, so its last piece is the final one; its failures use
    // the codes of the second range in VerifySignMessage_ALL.
    if (ResultCode failed = FeedRange(file, message, chunk, call.chunkSize, plan, true, KORVANE_VERIFY_SECOND_CHUNK_FAILED,
                                      KORVANE_VERIFY_SECOND_REMAINDER_FAILED))
        return failed;
    chunk.Release();
    file.Close();
    return KORVANE_OK;
}

}  // namespace
}  // namespace korvane

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_D(const char *path, DWORD contentLength,
                                                                   LONG range1Start, LONG range1Length,
                                                                   LONG range2Start, LONG range2Length,
                                                                   DWORD chunkSize, PCCERT_CONTEXT *signerOut,
                                                                   char *errorText) {
    return RunGuarded(errorText, [&]() -> ResultCode {
        const LeadingBytes call{contentLength, chunkSize};
        // The null observer means that the corrected bounds are not reported. The road points at a
        // local, which lives until the verification returns.
        return VerifyEmbeddedSignature(path, {range1Start, range1Length, range2Start, range2Length}, signerOut,
                                       {&call, nullptr, FeedLeadingBytes});
    });
}
