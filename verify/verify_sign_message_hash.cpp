// VerifySignMessage_Hash: the signature in the window, over content the
// caller holds in memory; the file only carries the signature.
#include "argument_checks.h"
#include "call_guard.h"
#include "verify_sign_message.h"

namespace korvane {
namespace {

struct HeldContent {
    const BYTE *content;
    DWORD contentLength;
};

// One update with the caller's block, uncopied; the file is closed before
// the update's result is looked at.
ResultCode FeedHeldContent(const void *context, CFile &file, MessageHandle &message, const ByteRange &) {
    const auto &call = *static_cast<const HeldContent *>(context);
    const BOOL fed = CryptMsgUpdate(message.get(), call.content, call.contentLength, TRUE);
    file.Close();
    if (!fed) {
        message.Release();
        return KORVANE_VERIFY_CONTENT_UPDATE_FAILED;
    }
    return KORVANE_OK;
}

}  // namespace
}  // namespace korvane

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_Hash(const BYTE *content, DWORD contentLength,
                                                                      const char *path, LONG range1Start,
                                                                      LONG range1Length, LONG range2Start,
                                                                      LONG range2Length, PCCERT_CONTEXT *signerOut,
                                                                      char *errorText) {
    return RunGuarded(errorText, [&]() -> ResultCode {
        RequireContent(content, contentLength);
        const HeldContent call{content, contentLength};
        return VerifyEmbeddedSignature(path, {range1Start, range1Length, range2Start, range2Length}, signerOut,
                                       {&call, nullptr, FeedHeldContent});
    });
}
