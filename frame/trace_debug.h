// The printf-style trace to the debugger output.
#pragma once

namespace korvane {

// Formats the message and emits it as one string; a null format emits
// nothing. Never raises and reports nothing, so a trace cannot change a
// call's result.
[[gnu::format(printf, 1, 2)]] void TraceDebug(const char *format, ...) noexcept;

}  // namespace korvane
