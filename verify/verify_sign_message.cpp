// The road the three VerifySignMessage exports share: see verify_sign_message.h.
#include "verify_sign_message.h"

#include <utility>

#include "detached_signing.h"

namespace korvane {

ResultCode VerifyEmbeddedSignature(const char *path, ByteRange range, PCCERT_CONTEXT *signerOut,
                                   const VerificationRoad &road) {
    CFile file;
    if (!file.Open(path, CFile::modeRead)) return KORVANE_VERIFY_OPEN_FAILED;
    OpenFileGuard openFile(file);
    // Corrects this call's own copy of the bounds, which the observer, the decoder and the feeder
    // then see.
    LocateSignatureWindow(file, range);
    if (road.located) road.located(road.context, range);

    std::optional<SignatureBlob> blob = DecodeSignatureBlob(file, range);
    if (!blob) {
        file.Close();
        return KORVANE_VERIFY_NO_WINDOW_TEXT;
    }
    MessageHandle message(nullptr);
    switch (OpenSignatureMessage(std::move(*blob), message)) {
        case MessageOpening::NotOpened: file.Close(); return KORVANE_VERIFY_MESSAGE_NOT_OPENED;
        case MessageOpening::Refused: file.Close(); return KORVANE_VERIFY_NOT_A_SIGNED_MESSAGE;
        case MessageOpening::Opened: break;
    }
    if (ResultCode failed = road.feed(road.context, file, message, range)) return failed;
    return VerifyDetachedMessage(std::move(message), signerOut) ? KORVANE_OK : KORVANE_NOT_VERIFIED;
}

// Takes no position, so the caller seeks to the start of the range first.
ResultCode FeedRange(CFile &file, MessageHandle &message, ArrayBuffer &chunk, DWORD chunkSize,
                     const ChunkPlan &plan, bool finalOnLast, ResultCode chunkFailed,
                     ResultCode remainderFailed) {
    auto abandon = [&](ResultCode code) {
        file.Close();
        message.Release();
        chunk.Release();
        return code;
    };
    for (DWORD i = 0; i < plan.fullChunks; ++i) {
        // 8192 bytes in chunks of 4096 leave no remainder, so the second chunk is the final one;
        // with 10000 bytes the remainder of 1808 is.
        const bool final = finalOnLast && i + 1 == plan.fullChunks && plan.remainder == 0;
        if (!FeedChunk(file, message.get(), chunk, chunkSize, final)) return abandon(chunkFailed);
    }
    if (plan.remainder != 0 && !FeedChunk(file, message.get(), chunk, plan.remainder, finalOnLast))
        return abandon(remainderFailed);
    return KORVANE_OK;
}

void RefusePlan(MessageHandle &message, const char *text) {
    message.Release();
    throw CInvalidArgException(text);
}

}  // namespace korvane
