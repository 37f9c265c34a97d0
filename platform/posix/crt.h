// The Windows run-time's bounded formatter, which Linux's C library lacks.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes at most count characters. When the text is shorter than count it is
// NUL-terminated and its length returned; when it fills count exactly, count
// is returned and no NUL is written; when it does not fit, count characters
// are written, unterminated, and the result is -1.
extern "C" int _vsnprintf(char *buffer, std::size_t count, const char *format, std::va_list args);
