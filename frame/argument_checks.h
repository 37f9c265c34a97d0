// Arguments outside an export's contract are refused with a platform
// exception, so the frame reports them as 404 with a text instead of dividing
// by zero or writing through null.
#pragma once

#include <cstdio>

#include "platform_api.h"

namespace korvane {

inline void RequireChunkSize(DWORD chunkSize) {
    if (chunkSize == 0) throw CInvalidArgException("chunkSize must be at least 1.");
}

// A block of `length` bytes: null only when it holds none.
inline void RequireContent(const void *content, DWORD length) {
    if (!content && length) throw CInvalidArgException("content must not be null when contentLength is not 0.");
}

inline void RequireOutputCell(const void *cell, const char *name) {
    if (!cell) {
        char text[128];
        std::snprintf(text, sizeof text, "%s must not be null.", name);
        throw CInvalidArgException(text);
    }
}

}  // namespace korvane
