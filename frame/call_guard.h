// The frame every export runs in: a platform exception raised anywhere in the
// body becomes 404, with its text copied into errorText when that is given.
// Unwinding releases what the body acquired, the file object last, since the
// body constructs it first.
#pragma once

#include <cstring>
#include <new>

#include "platform_api.h"

namespace korvane {

inline constexpr ResultCode kPlatformException = KORVANE_PLATFORM_EXCEPTION;

inline void CopyErrorText(const CException &e, char *errorText) noexcept {
    char area[KORVANE_ERROR_TEXT_SIZE];  // on the frame: reporting never allocates
    std::memset(area, 0, sizeof area);
    e.GetErrorMessage(area, sizeof area, nullptr);
    if (errorText) std::memcpy(errorText, area, std::strlen(area) + 1);
}

template <class Body>
ResultCode RunGuarded(char *errorText, Body &&body) noexcept {
    try {
        return body();
    } catch (const CException &e) {
        CopyErrorText(e, errorText);
        return kPlatformException;
    } catch (const std::bad_alloc &) {
        // The standard library's allocations fail as the platform's do.
        CopyErrorText(CMemoryException(), errorText);
        return kPlatformException;
    }
}

}  // namespace korvane
