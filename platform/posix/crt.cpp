// The Windows run-time's bounded formatter on Linux: see crt.h.
#include "crt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "seam.h"

namespace {

struct FreeDeleter {
    void operator()(char *p) const noexcept { std::free(p); }
};

}  // namespace

extern "C" int _vsnprintf(char *buffer, std::size_t count, const char *format, std::va_list args) {
    if (korvane::seam::Check("_vsnprintf", count) != korvane::seam::Outcome::Proceed) return -1;
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return -1;
    const auto needed = static_cast<std::size_t>(length);
    if (needed < count) return std::vsnprintf(buffer, count, format, args);

    // C's formatter always terminates, so a text that fills count or more is
    // formatted whole elsewhere and its first count characters copied.
    std::unique_ptr<char, FreeDeleter> whole(static_cast<char *>(std::malloc(needed + 1)));
    if (!whole) return -1;
    std::vsnprintf(whole.get(), needed + 1, format, args);
    std::memcpy(buffer, whole.get(), count);
    return needed == count ? length : -1;
}
