// VerifySignMessage_ALL: the signature in the window, over the file's two
// ranges around it.
#include "call_guard.h"
#include "trace_debug.h"
#include "verify_sign_message.h"

namespace korvane {
namespace {

constexpr const char *kName = "VerifySignMessage_ALL";

// The context of both callbacks: the path serves the trace alone, the chunk size also the feeding.
struct TwoRanges {
    const char *path;
    LONG chunkSize;
};

// A format passed here must take two strings and then five numbers, in this order. A null path is
// replaced because %s needs a string.
void TraceBounds(const char *format, const TwoRanges &call, const ByteRange &range) {
    TraceDebug(format, kName, call.path ? call.path : "(null)", range.range1Start, range.range1Length,
               range.range2Start, range.range2Length, call.chunkSize);
}

// The signed plan of one range; its arithmetic is sound only within the
// limits checked here.
ChunkPlan PlanRange(MessageHandle &message, LONG length, LONG chunkSize, const char *negativeText) {
    if (chunkSize < 1) RefusePlan(message, "chunkSize must be between 1 and 2147483647.");
    // Without this check a length of -1 with chunks of 4096 would give a remainder of -1, which is
    // 4294967295 as a DWORD.
    if (length < 0) RefusePlan(message, negativeText);
    return ChunkPlan{static_cast<DWORD>(length / chunkSize), static_cast<DWORD>(length % chunkSize)};
}

// Feeds both ranges through one buffer as a single run of content. Reading begins at offset 0;
// range1Start goes only to the trace.
ResultCode FeedTwoRanges(const void *context, CFile &file, MessageHandle &message, const ByteRange &range) {
    const auto &call = *static_cast<const TwoRanges *>(context);
    const auto chunkSize = static_cast<DWORD>(call.chunkSize);
    file.SeekToBegin();
    // Planned before the buffer is allocated, so that a chunk size below 1 is refused before it
    // can size one.
    const ChunkPlan first = PlanRange(message, range.range1Length, call.chunkSize,
                                      "range1Length must not be negative.");
    ArrayBuffer chunk(chunkSize);
    // No final flag here, even on the last piece, because the second range continues the same
    // content.
    if (ResultCode failed = FeedRange(file, message, chunk, chunkSize, first, false, KORVANE_VERIFY_FIRST_CHUNK_FAILED,
                                      KORVANE_VERIFY_FIRST_REMAINDER_FAILED))
        return failed;
    // A negative range2Length is refused only now, so a failure while feeding the first range is
    // reported ahead of it.
    const ChunkPlan second = PlanRange(message, range.range2Length, call.chunkSize,
                                       "range2Length must not be negative.");
    // The first range ended at the window's '<'; this skips the window, so the signature's own
    // text is not part of the content.
    file.Seek(range.range2Start, CFile::begin);
    if (ResultCode failed = FeedRange(file, message, chunk, chunkSize, second, true, KORVANE_VERIFY_SECOND_CHUNK_FAILED,
                                      KORVANE_VERIFY_SECOND_REMAINDER_FAILED))
        return failed;
    chunk.Release();
    file.Close();
    return KORVANE_OK;
}

void TraceCorrected(const void *context, const ByteRange &range) {
    TraceBounds("%s format %s %d %d %d %d %d", *static_cast<const TwoRanges *>(context), range);
}

}  // namespace
}  // namespace korvane

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_ALL(const char *path, LONG range1Start,
                                                                     LONG range1Length, LONG range2Start,
                                                                     LONG range2Length, LONG chunkSize,
                                                                     PCCERT_CONTEXT *signerOut,
                                                                     char *errorText) {
    const TwoRanges call{path, chunkSize};
    const ByteRange range{range1Start, range1Length, range2Start, range2Length};
    // Traced outside the guard and before the file is opened, so the caller's own numbers are
    // recorded even when the call then fails.
    TraceBounds("%s src %s %d %d %d %d %d", call, range);
    return RunGuarded(errorText, [&]() -> ResultCode {
        return VerifyEmbeddedSignature(path, range, signerOut, {&call, TraceCorrected, FeedTwoRanges});
    });
}
