// Calls either signing export the same way, so that one table of cases
// covers both.
#pragma once

#include <string>

#include "platform_api.h"
#include "support/test_files.h"

namespace korvane::test {

enum class SignExport { All, D };

inline const char *NameOf(SignExport e) { return e == SignExport::All ? "SignMessage_SHA1_ALL" : "SignMessage_SHA1_D"; }

// `length` is ignored by SignMessage_SHA1_ALL, `errorText` too.
inline ResultCode CallSign(SignExport e, const std::string &path, DWORD length, PCCERT_CONTEXT cert, BYTE *out,
                           DWORD *outLength, DWORD chunkSize, char *errorText = nullptr) {
    return e == SignExport::All ? SignMessage_SHA1_ALL(path.c_str(), cert, out, outLength, chunkSize, "1234")
                                : SignMessage_SHA1_D(path.c_str(), length, cert, out, outLength, chunkSize, errorText);
}

// Asks for the length, then signs into a buffer of that length.
inline Bytes SignToBytes(SignExport e, const std::string &path, DWORD length, PCCERT_CONTEXT cert,
                         DWORD chunkSize) {
    DWORD needed = 0;
    if (CallSign(e, path, length, cert, nullptr, &needed, chunkSize) != 0) return {};
    Bytes out(needed);
    DWORD got = needed;
    if (CallSign(e, path, length, cert, out.data(), &got, chunkSize) != 0 || got != needed) return {};
    return out;
}

}  // namespace korvane::test
