// The platform's length convention for parameters that are copied out: a null
// buffer asks for the length; a buffer too small gets nothing, the needed
// length and ERROR_MORE_DATA; otherwise the bytes and their length.
#pragma once

#include <cstring>

#include "korvane_platform.h"

namespace korvane::crypt {

inline BOOL CopyOutParam(const void *source, DWORD size, void *buffer, DWORD *length) {
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer) {
        *length = size;
        return TRUE;
    }
    if (*length < size) {
        *length = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (size) std::memcpy(buffer, source, size);
    *length = size;
    return TRUE;
}

}  // namespace korvane::crypt
