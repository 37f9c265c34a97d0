// Calls of the three verification exports in one shape, so that one table of
// cases covers them all, and the signed file each of them takes.
#pragma once

#include <cstdint>
#include <string>

#include "platform_api.h"
#include "support/signed_window.h"

namespace korvane::test {

enum class VerifyExport { All, D, Hash };

inline const char *NameOf(VerifyExport e) {
    return e == VerifyExport::All ? "VerifySignMessage_ALL" : e == VerifyExport::D ? "VerifySignMessage_D"
                                                                                    : "VerifySignMessage_Hash";
}

struct VerifyArgs {
    std::string path;
    Bounds bounds;
    Bytes content;              // _Hash: the block; _D: its size is contentLength
    std::int64_t chunkSize = 512;  // as the export takes it: signed for _ALL, unsigned for _D
    PCCERT_CONTEXT *signerOut = nullptr;
    char *errorText = nullptr;
};

inline ResultCode CallVerify(VerifyExport e, const VerifyArgs &a) {
    const Bounds &b = a.bounds;
    switch (e) {
        case VerifyExport::All:
            return VerifySignMessage_ALL(a.path.c_str(), b.range1Start, b.range1Length, b.range2Start, b.range2Length,
                                         static_cast<LONG>(a.chunkSize), a.signerOut, a.errorText);
        case VerifyExport::D:
            return VerifySignMessage_D(a.path.c_str(), static_cast<DWORD>(a.content.size()), b.range1Start,
                                       b.range1Length, b.range2Start, b.range2Length, static_cast<DWORD>(a.chunkSize),
                                       a.signerOut, a.errorText);
        case VerifyExport::Hash:
            return VerifySignMessage_Hash(a.content.data(), static_cast<DWORD>(a.content.size()), a.path.c_str(),
                                          b.range1Start, b.range1Length, b.range2Start, b.range2Length, a.signerOut,
                                          a.errorText);
    }
    return -1;
}

// A file for the export whose signature (blob) covers `content`: for _ALL the
// content is split around the window, a third before it, or all of it after
// the window when windowFirst (one range, so one update when it fits a
// chunk); for _D it leads the file; for _Hash the file's other bytes have
// nothing to do with it.
SignedFile FileFor(VerifyExport e, const Bytes &content, const Bytes &blob, bool windowFirst = false);

}  // namespace korvane::test
