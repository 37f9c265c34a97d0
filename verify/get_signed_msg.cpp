// GetSignedMsg: the window's hexadecimal text, byte for byte, as the caller's
// bounds give it; no correction and no decoding.
#include <cstring>

#include "argument_checks.h"
#include "call_guard.h"
#include "signature_window.h"

using namespace korvane;

extern "C" KORVANE_API ResultCode KORVANE_CALL GetSignedMsg(const char *path, LONG range1Start,
                                                            LONG range1Length, LONG range2Start,
                                                            LONG range2Length, BYTE *out,
                                                            DWORD *outLen, char *errorText) {
    return RunGuarded(errorText, [&]() -> ResultCode {
        RequireOutputCell(outLen, "outLen");
        const ByteRange range{range1Start, range1Length, range2Start, range2Length};

        // The text area comes first, so that a length the allocator cannot
        // serve is reported before the file is even looked at.
        ArrayBuffer text = AllocateWindowText(WindowTextLength(range));
        CFile file(path, CFile::modeRead);
        // What arrived is not examined: a short read leaves zeros.
        ReadWindowText(file, range, text);
        file.Close();

        *outLen = static_cast<DWORD>(text.size());
        if (out) std::memcpy(out, text.data(), text.size());
        text.Release();
        return KORVANE_OK;
    });
}
