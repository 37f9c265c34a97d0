// TraceDebug: formats into a heap buffer that grows 1024 bytes per attempt
// until the text fits, then emits it whole.
#include "trace_debug.h"

#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "platform_api.h"

namespace korvane {
namespace {

constexpr std::size_t kTraceStep = 1024;
constexpr std::size_t kLargestTrace = 0x7FFFFFFF;

struct FreeDeleter {
    void operator()(char *p) const noexcept { std::free(p); }
};

}  // namespace

void TraceDebug(const char *format, ...) noexcept {
    if (!format) return;
    std::va_list args;
    va_start(args, format);
    std::unique_ptr<char, FreeDeleter> buffer;
    for (std::size_t size = kTraceStep;; size += kTraceStep) {
        // One buffer at a time: the smaller one goes before the next is asked for.
        buffer.reset();
        buffer.reset(static_cast<char *>(std::malloc(size)));
        if (!buffer || size == 0 || size > kLargestTrace) break;

        std::va_list attempt;
        va_copy(attempt, args);
        const int written = _vsnprintf(buffer.get(), size - 1, format, attempt);
        va_end(attempt);
        // The formatter leaves a text that fills its limit unterminated.
        buffer.get()[size - 1] = '\0';
        if (written >= 0 && static_cast<std::size_t>(written) <= size - 1) {
            OutputDebugStringA(buffer.get());
            break;
        }
    }
    va_end(args);
}

}  // namespace korvane
