// What the library's code sees of the Windows platform: the system's
// CryptoAPI, debugger output and last-error, and our own file class,
// exceptions, array allocator and application base in place of the
// framework the toolchain lacks.
#pragma once

#include "app.h"
#include "array_buffer.h"
#include "exceptions.h"
#include "file.h"
#include "korvane.h"
